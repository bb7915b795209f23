import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { projectResource, projectRow, repo, scanEntry } from "../projects/fixtures";
import type { MetadataStore, ProjectResource } from "../shell/records";
import { emptyMetadataEntry, emptyMetadataStore } from "./metadata";
import { ResourcesDialog } from "./ResourcesDialog";
import { ResourcesMenu } from "./ResourcesMenu";
import { disabledReason } from "../shared/testing";
import * as resources from "./resources";

// Counted: the dialog works out its suggestions each time it draws.
vi.mock("./resources", async (original) => {
  const module = await original<typeof import("./resources")>();
  return { ...module, resourceSuggestions: vi.fn(module.resourceSuggestions) };
});

afterEach(cleanup);
// Rendering whole dialogs in jsdom is slow on a busy machine.
vi.setConfig({ testTimeout: 120_000 });

const row = projectRow({
  id: "local:main:app",
  name: "app",
  repo: repo("app", { homepageUrl: "https://app.example.com" }),
  local: scanEntry("app", {
    resourceSuggestions: [
      { key: "vercel", label: "Vercel project", url: null, kind: "hosting", provider: "Vercel", environment: null, source: "detected", evidence: "vercel.json" },
    ],
  }),
});

function saved(id: string, url: string, extra: Partial<ProjectResource> = {}): ProjectResource {
  return projectResource({ id, label: id, url, createdAt: 1_700_000_000_000, updatedAt: 1_700_000_000_000, ...extra });
}

function storeWith(resources: ProjectResource[]): MetadataStore {
  return { ...emptyMetadataStore, projects: { "local:main:app": { ...emptyMetadataEntry, notes: "kept", resources } } };
}

function renderDialog(store: MetadataStore, extra: Partial<Parameters<typeof ResourcesDialog>[0]> = {}) {
  const onSave = vi.fn<(store: MetadataStore) => Promise<unknown>>(async () => undefined);
  const props = { project: row, login: "octo", store, readOnly: false, onClose: vi.fn(), onSave, onOpenExternal: vi.fn(), ...extra };
  return { props, onSave, ...render(<ResourcesDialog {...props} />) };
}

const field = (name: string) => screen.getByRole("textbox", { name });

describe("ResourcesDialog", () => {
  it("refuses an address that is already saved in another spelling", () => {
    renderDialog(storeWith([saved("site", "https://Example.com/")]));
    fireEvent.click(screen.getByRole("button", { name: "Add resource" }));
    fireEvent.change(field("Label"), { target: { value: "Again" } });
    fireEvent.change(field("URL"), { target: { value: "https://example.com" } });
    expect(screen.getByText("This URL is already saved for the project")).toBeTruthy();
    const form = screen.getByText("Add resource", { selector: "h6" }).closest(".MuiCard-root") as HTMLElement;
    expect(disabledReason(within(form).getByRole("button", { name: "Add resource" }))).toBe("This URL is already saved for the project");
    // The first field's problem comes first.
    fireEvent.change(field("Label"), { target: { value: " " } });
    expect(disabledReason(within(form).getByRole("button", { name: "Add resource" }))).toBe("Enter a label");
    fireEvent.click(within(form).getByRole("button", { name: "Add resource" }));
    // Shown as it opens: the host in lower case.
    expect([...document.querySelectorAll(".shown-address")].map((address) => address.textContent)).toStrictEqual(["https://example.com/", "https://app.example.com/"]);
  });

  it("reviews the homepage suggestion, fills the provider from the address and saves the whole list", async () => {
    const { props, onSave } = renderDialog(storeWith([]));
    expect(screen.getByText("No resources have been saved for this project.")).toBeTruthy();
    expect(screen.getByText("Provider detected; enter the exact project dashboard URL.")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Review & add" })[0]);
    fireEvent.change(field("URL"), { target: { value: "https://app.vercel.app" } });
    fireEvent.blur(field("URL"));
    expect((field("Provider") as HTMLInputElement).value).toBe("Vercel");
    expect(disabledReason(screen.getByRole("button", { name: "Save resources" }))).toBe("Finish or cancel the resource being edited first");
    fireEvent.click(screen.getAllByRole("button", { name: "Add resource" }).at(-1)!);
    // Its own address is not saved, so the homepage stays suggested; the added one keeps its origin.
    expect(screen.getByText("https://app.example.com")).toBeTruthy();
    expect(screen.getByText("https://app.vercel.app")).toBeTruthy();
    expect(screen.getAllByText("Evidence: GitHub repository homepage")).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "Save resources" }));
    await vi.waitFor(() => expect(props.onClose).toHaveBeenCalled());
    const sent = onSave.mock.calls[0][0];
    for (const key of ["local:main:app", "github:octo/app"]) {
      expect(sent.projects[key].notes).toBe("kept");
      expect(sent.projects[key].resources).toMatchObject([
        { url: "https://app.vercel.app", provider: "Vercel", source: "github", sourceKey: "github:homepage" },
      ]);
    }
  });

  it("shows a synced resource's hidden characters as marks in its fields, beside a problem, and saves them as they were", async () => {
    const hostile = saved("bank", "https://bank.example/\u200B", { label: "Bank \u202Enigol", provider: "\u202Eyfilten", notes: "Keys \u2066here\u2069" });
    const { onSave } = renderDialog(storeWith([hostile]));
    fireEvent.click(screen.getByRole("button", { name: "Edit resource" }));
    const values = ["Label", "URL", "Provider", "Notes"].map((name) => (field(name) as HTMLInputElement).value);
    expect(values).toStrictEqual(["Bank ◌nigol", "https://bank.example/◌", "◌yfilten", "Keys ◌here◌"]);
    // Typed after the override, the text stays in its place; the value keeps the override.
    const label = field("Label") as HTMLInputElement;
    label.setSelectionRange(6, 6);
    fireEvent.change(label, { target: { value: "Bank ◌Xnigol", selectionStart: 7, selectionEnd: 7 } });
    expect(label.value).toBe("Bank ◌Xnigol");
    // A problem with the value shows first, the note of the marks after it.
    fireEvent.change(field("Provider"), { target: { value: `◌${"y".repeat(80)}` } });
    const provider = field("Provider").closest(".MuiFormControl-root") as HTMLElement;
    expect(within(provider).getByText(/^Providers cannot exceed 80 characters/).textContent).toMatch(/◌ marks a hidden character: \\u\{202E\}$/);
    fireEvent.change(field("Provider"), { target: { value: "◌yfilten" } });
    // (An empty select of the toolkit draws a zero-width space of its own.)
    expect(document.body.outerHTML).not.toMatch(/[\u202E\u2066\u2069]/);
    const form = screen.getByText("Edit resource", { selector: "h6" }).closest(".MuiCard-root") as HTMLElement;
    fireEvent.click(within(form).getByRole("button", { name: "Apply changes" }));
    fireEvent.click(screen.getByRole("button", { name: "Save resources" }));
    await vi.waitFor(() => expect(onSave).toHaveBeenCalled());
    expect(onSave.mock.calls[0][0].projects["local:main:app"].resources[0]).toMatchObject({
      label: "Bank \u202EXnigol",
      url: "https://bank.example/\u200B",
      provider: "\u202Eyfilten",
      notes: "Keys \u2066here\u2069",
    });
  });

  it("stops adding at 100 resources, suggestions included", () => {
    renderDialog(storeWith(Array.from({ length: 100 }, (_, index) => saved(`r${index}`, `https://example.com/${index}`))));
    for (const button of screen.getAllByRole("button", { name: /^(Add resource|Review & add)$/ })) {
      expect(disabledReason(button)).toBe("A project keeps at most 100 resources");
      fireEvent.click(button);
    }
    expect(screen.queryByText("Add resource", { selector: "h6" })).toBeNull();
  });

  it("draws the form alone on a key typed into it, and applies what was typed", async () => {
    const { onSave } = renderDialog(storeWith([saved("site", "https://example.com"), saved("docs", "https://docs.example.com")]));
    fireEvent.click(screen.getAllByRole("button", { name: "Edit resource" })[0]);
    const drawn = vi.mocked(resources.resourceSuggestions).mock.calls.length;
    for (const label of ["d", "do", "doc"]) fireEvent.change(field("Label"), { target: { value: label } });
    expect(vi.mocked(resources.resourceSuggestions).mock.calls.length).toBe(drawn);
    fireEvent.click(screen.getByRole("button", { name: "Apply changes" }));
    fireEvent.click(screen.getByRole("button", { name: "Save resources" }));
    await vi.waitFor(() => expect(onSave).toHaveBeenCalled());
    expect(onSave.mock.calls[0][0].projects["local:main:app"].resources.map((resource) => resource.label).sort()).toEqual(["doc", "site"]);
  });

  it("keeps the list after a refused save and preserves the draft once storage turns read-only", async () => {
    const refusal = "Project organization changed after Quillbox loaded it. Refresh before saving.";
    const onSave = vi.fn(async () => Promise.reject(refusal));
    const { props, rerender } = renderDialog(storeWith([saved("site", "https://example.com")]), { onSave });
    fireEvent.click(screen.getByRole("button", { name: "Delete resource" }));
    fireEvent.click(screen.getByRole("button", { name: "Save resources" }));
    await screen.findByText(refusal);
    expect(props.onClose).not.toHaveBeenCalled();
    expect(screen.getByText("No resources have been saved for this project.")).toBeTruthy();
    rerender(<ResourcesDialog {...props} readOnly />);
    rerender(<ResourcesDialog {...props} readOnly={false} />);
    expect(screen.getByText(/This draft is preserved for copying\./)).toBeTruthy();
    expect(disabledReason(screen.getByRole("button", { name: "Save resources" }))).toBe("Close and reopen this dialog to save against the latest data");
    rerender(<ResourcesDialog {...props} readOnly />);
    expect(disabledReason(screen.getByRole("button", { name: "Save resources" }))).toBe("Portfolio data is read-only until cloud metadata returns");
  });
});

describe("ResourcesMenu", () => {
  it("caps the badge, opens a resource and never reaches the row", () => {
    const onRow = vi.fn();
    const onOpen = vi.fn();
    const many = Array.from({ length: 120 }, (_, index) => saved(`r${index}`, `https://example.com/${index}`));
    render(
      <div onClick={onRow}>
        <ResourcesMenu project={row} resources={many} disabled={false} manageDisabled onOpen={onOpen} onManage={vi.fn()} />
      </div>,
    );
    expect(screen.getByText("99+")).toBeTruthy();
    const button = screen.getByRole("button", { name: "Open resources for app" });
    expect([button.getAttribute("aria-haspopup"), button.getAttribute("aria-expanded")]).toEqual(["menu", "false"]);
    fireEvent.click(button);
    expect(button.getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByText("Portfolio data is currently read-only.")).toBeTruthy();
    fireEvent.click(screen.getByRole("menuitem", { name: /^r0\b/ }));
    expect(onOpen).toHaveBeenCalledWith("https://example.com/0");
    expect(button.getAttribute("aria-expanded")).toBe("false");
    expect(onRow).not.toHaveBeenCalled();
  });

  it("lists suggestions with an address when nothing is saved", () => {
    render(<ResourcesMenu project={row} resources={[]} disabled={false} manageDisabled={false} onOpen={vi.fn()} onManage={vi.fn()} />);
    fireEvent.click(screen.getByRole("button", { name: "Open resources for app" }));
    expect(screen.getByText("GitHub repository homepage · not saved")).toBeTruthy();
    expect(screen.getByText("2 evidence-based suggestions")).toBeTruthy();
    expect(screen.queryByText("No saved resources")).toBeNull();
    // The headings are no list items inside the menu: a menu holds only its items and separators.
    const menu = screen.getByRole("menu");
    expect(within(menu).getByText("Project resources").getAttribute("role")).toBe("presentation");
    expect(within(menu).getByText("Evidence-based suggestions").getAttribute("role")).toBe("presentation");
    expect(within(menu).queryAllByRole("listitem")).toHaveLength(0);
  });
});
