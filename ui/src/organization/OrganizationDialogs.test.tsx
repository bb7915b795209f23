import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { projectResource, projectRow, repo, scanEntry } from "../projects/fixtures";
import { emptyMetadataFilters } from "../projects/tableModel";
import type { MetadataDefinition, MetadataStore } from "../shell/records";
import { BulkMetadataDialog } from "./BulkMetadataDialog";
import { ActiveFilterChips, FiltersPopover } from "./FiltersPopover";
import { MetadataDialog } from "./MetadataDialog";
import { emptyMetadataEntry, emptyMetadataStore } from "./metadata";
import { TaxonomyDialog } from "./TaxonomyDialog";
import { disabledReason } from "../shared/testing";

afterEach(cleanup);
// Rendering whole dialogs in jsdom is slow on a busy machine.
vi.setConfig({ testTimeout: 120_000 });

const definition = (id: string, label: string): MetadataDefinition => ({ id, label, color: "#3987e5", description: "", order: 0 });
const row = projectRow({ id: "local:main:app", name: "app", repo: repo("app"), local: scanEntry("app") });
const saveMock = () => vi.fn<(store: MetadataStore) => Promise<unknown>>(async () => undefined);

function typeLabel(name: string, text: string) {
  const input = screen.getByRole("combobox", { name });
  fireEvent.change(input, { target: { value: text } });
  fireEvent.keyDown(input, { key: "Enter" });
}

const disabled = (name: string) => {
  const button = screen.getByRole("button", { name });
  return button.hasAttribute("disabled") || button.getAttribute("aria-disabled") === "true";
};
const reason = (name: string) => disabledReason(screen.getByRole("button", { name }));

describe("MetadataDialog", () => {
  it("creates typed labels once, keeps resources and saves under every key of the row", async () => {
    const store: MetadataStore = {
      ...emptyMetadataStore,
      projects: { "local:main:app": { ...emptyMetadataEntry, resources: [projectResource()] } },
    };
    const onSave = saveMock();
    const onClose = vi.fn();
    render(<MetadataDialog project={row} login="octo" store={store} readOnly={false} onClose={onClose} onSave={onSave} />);
    expect(screen.getByText("Organize app")).toBeTruthy();
    typeLabel("Primary category", "Tools");
    typeLabel("Custom tags", "cli");
    typeLabel("Custom tags", "CLI");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await vi.waitFor(() => expect(onClose).toHaveBeenCalled());
    const sent = onSave.mock.calls[0][0];
    expect(sent.categories.map((item) => item.label)).toEqual(["Tools"]);
    expect(sent.tags.map((item) => item.label)).toEqual(["cli"]);
    for (const key of ["local:main:app", "github:octo/app"]) {
      expect(sent.projects[key]).toMatchObject({ categoryId: sent.categories[0].id, tagIds: [sent.tags[0].id] });
      expect(sent.projects[key].resources).toHaveLength(1);
    }
  });

  it("saves the notes as typed last, and a reopening starts from the stored notes", async () => {
    const store: MetadataStore = { ...emptyMetadataStore, projects: { "local:main:app": { ...emptyMetadataEntry, notes: "stored" } } };
    const onSave = saveMock();
    const props = { login: "octo", store, readOnly: false, onClose: vi.fn(), onSave };
    const notes = () => screen.getByRole("textbox", { name: "Purpose / notes" }) as HTMLTextAreaElement;
    const { rerender } = render(<MetadataDialog {...props} project={row} />);
    fireEvent.change(notes(), { target: { value: "left unsaved" } });
    rerender(<MetadataDialog {...props} project={null} />);
    rerender(<MetadataDialog {...props} project={row} />);
    expect(notes().value).toBe("stored");
    fireEvent.change(notes(), { target: { value: "first" } });
    typeLabel("Custom tags", "cli");
    fireEvent.change(notes(), { target: { value: "typed last" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await vi.waitFor(() => expect(onSave).toHaveBeenCalledTimes(1));
    expect(onSave.mock.calls[0][0].projects["local:main:app"].notes).toBe("typed last");
    await vi.waitFor(() => expect(props.onClose).toHaveBeenCalled());
    onSave.mockClear();
    rerender(<MetadataDialog {...props} project={null} />);
    rerender(<MetadataDialog {...props} project={row} />);
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await vi.waitFor(() => expect(onSave).toHaveBeenCalledTimes(1));
    expect(onSave.mock.calls[0][0].projects["local:main:app"].notes).toBe("stored");
  });

  it("shows a refusal, stays open and keeps the draft blocked after storage turns read-only", async () => {
    const refusal = "Project organization changed after Quillbox loaded it. Refresh before saving.";
    const onSave = vi.fn(async () => Promise.reject(refusal));
    const props = { project: row, login: "octo", store: emptyMetadataStore, onClose: vi.fn(), onSave };
    const { rerender } = render(<MetadataDialog {...props} readOnly={false} />);
    fireEvent.change(screen.getByRole("textbox", { name: "Purpose / notes" }), { target: { value: "draft text" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText(refusal);
    rerender(<MetadataDialog {...props} readOnly />);
    rerender(<MetadataDialog {...props} readOnly={false} />);
    expect(screen.getByText(/This draft is preserved for copying\./)).toBeTruthy();
    expect(reason("Save")).toBe("Close and reopen this dialog to save against the latest data");
    expect((screen.getByRole("textbox", { name: "Purpose / notes" }) as HTMLTextAreaElement).value).toBe("draft text");
    expect(props.onClose).not.toHaveBeenCalled();
  });
});

describe("BulkMetadataDialog", () => {
  it("refuses removing a tag nobody has and saves nothing", async () => {
    const onSave = saveMock();
    const store = { ...emptyMetadataStore, tags: [definition("tag-1", "cli")] };
    render(<BulkMetadataDialog projects={[row, projectRow({ repo: repo("other") })]} login="octo" store={store} readOnly={false} onClose={vi.fn()} onSave={onSave} />);
    expect(screen.getByText("Edit metadata for 2 projects")).toBeTruthy();
    expect(reason("Apply to 2")).toBe("Choose a field to change first");
    fireEvent.mouseDown(screen.getByRole("combobox", { name: "Tags" }));
    fireEvent.click(screen.getByRole("option", { name: "Remove" }));
    typeLabel("Tag values", "ghost");
    fireEvent.click(screen.getByRole("button", { name: "Apply to 2" }));
    await screen.findByText("Remove mode only accepts existing tags: ghost");
    expect(onSave).not.toHaveBeenCalled();
  });
});

describe("BulkMetadataDialog alerts", () => {
  const choose = (field: string, mode: string) => {
    fireEvent.mouseDown(screen.getByRole("combobox", { name: field }));
    fireEvent.click(screen.getByRole("option", { name: mode }));
  };

  it("drops the category alert once a category is chosen, and a refused removal's once the mode changes", async () => {
    const store = { ...emptyMetadataStore, categories: [definition("cat-1", "Tools")], tags: [definition("tag-1", "cli")] };
    render(<BulkMetadataDialog projects={[row]} login="octo" store={store} readOnly={false} onClose={vi.fn()} onSave={saveMock()} />);
    choose("Category", "Set");
    fireEvent.click(screen.getByRole("button", { name: "Apply to 1" }));
    await screen.findByText("Choose or create a category");
    typeLabel("Category value", "Tools");
    expect(screen.queryByText("Choose or create a category")).toBeNull();

    choose("Category", "Unchanged");
    choose("Tags", "Remove");
    typeLabel("Tag values", "ghost");
    fireEvent.click(screen.getByRole("button", { name: "Apply to 1" }));
    await screen.findByText("Remove mode only accepts existing tags: ghost");
    choose("Tags", "Add");
    expect(screen.queryByText(/Remove mode only accepts/)).toBeNull();
  });
});

describe("TaxonomyDialog", () => {
  it("names new definitions, blocks duplicates and keeps the chosen tab across openings", () => {
    const store = { ...emptyMetadataStore, tags: [definition("tag-1", "cli")] };
    const props = { store, readOnly: false, onClose: vi.fn(), onSave: saveMock() };
    const { rerender } = render(<TaxonomyDialog {...props} open />);
    fireEvent.click(screen.getByRole("tab", { name: "Tags" }));
    fireEvent.click(screen.getByRole("button", { name: "Add tag" }));
    fireEvent.click(screen.getByRole("button", { name: "Add tag" }));
    const names = screen.getAllByRole("textbox", { name: "Name" }) as HTMLInputElement[];
    expect(names.map((input) => input.value)).toEqual(["cli", "New tag", "New tag 2"]);
    fireEvent.change(names[2], { target: { value: " CLI " } });
    expect(screen.getByText("Tags contain duplicate name “CLI”")).toBeTruthy();
    expect(reason("Save changes")).toBe("Tags contain duplicate name “CLI”");
    rerender(<TaxonomyDialog {...props} open={false} />);
    rerender(<TaxonomyDialog {...props} open />);
    expect(screen.getByRole("tab", { name: "Tags" }).getAttribute("aria-selected")).toBe("true");
    // Reopening starts from the store again.
    expect(screen.getAllByRole("textbox", { name: "Name" })).toHaveLength(1);
  });

  it("draws a tab of two hundred tags near the view, each row telling its place, and edits the one typed in", async () => {
    const tags = Array.from({ length: 200 }, (_, index) => definition(`tag-${index}`, `tag ${String(index).padStart(3, "0")}`));
    const onSave = saveMock();
    render(<TaxonomyDialog open store={{ ...emptyMetadataStore, tags }} readOnly={false} onClose={vi.fn()} onSave={onSave} />);
    fireEvent.click(screen.getByRole("tab", { name: "Tags" }));
    const rows = within(screen.getByRole("list", { name: "Tags" })).getAllByRole("listitem");
    expect(rows.length).toBeLessThan(100);
    expect(rows.slice(0, 2).map((item) => [item.getAttribute("aria-posinset"), item.getAttribute("aria-setsize")])).toEqual([["1", "200"], ["2", "200"]]);
    fireEvent.change(within(rows[1]).getByRole("textbox", { name: "Name" }), { target: { value: "renamed" } });
    fireEvent.click(screen.getByRole("button", { name: "Save changes" }));
    await vi.waitFor(() => expect(onSave).toHaveBeenCalled());
    expect(onSave.mock.calls[0][0].tags.map((tag) => tag.label).slice(0, 3)).toEqual(["tag 000", "renamed", "tag 002"]);
    expect(onSave.mock.calls[0][0].tags).toHaveLength(200);
  });

  it("saves a deletion with the tag gone from every project", async () => {
    const store: MetadataStore = {
      ...emptyMetadataStore,
      tags: [definition("tag-1", "cli")],
      projects: { a: { ...emptyMetadataEntry, tagIds: ["tag-1"] } },
    };
    const onSave = saveMock();
    render(<TaxonomyDialog open store={store} readOnly={false} onClose={vi.fn()} onSave={onSave} />);
    fireEvent.click(screen.getByRole("tab", { name: "Tags" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete tag" }));
    fireEvent.click(screen.getByRole("button", { name: "Save changes" }));
    await vi.waitFor(() => expect(onSave).toHaveBeenCalled());
    expect(onSave.mock.calls[0][0]).toMatchObject({ tags: [], projects: { a: { tagIds: [] } } });
  });
});

describe("filters", () => {
  const store = { ...emptyMetadataStore, tags: [definition("tag-1", "cli")] };

  it("shows the count on the button and per option, and clears", () => {
    const onChange = vi.fn();
    const onManage = vi.fn();
    const entries = [{ ...emptyMetadataEntry, tagIds: ["tag-1"] }, { ...emptyMetadataEntry, tagIds: ["tag-1"] }, emptyMetadataEntry];
    const filters = { ...emptyMetadataFilters, tagIds: ["tag-1"], priorities: [0] };
    render(<FiltersPopover filters={filters} onChange={onChange} store={store} projectMetadata={entries} manageDisabled="Portfolio data is read-only until cloud metadata returns" onManage={onManage} />);
    fireEvent.click(screen.getByRole("button", { name: "Filters (2)" }));
    expect(reason("Manage labels")).toBe("Portfolio data is read-only until cloud metadata returns");
    fireEvent.click(screen.getByRole("button", { name: "Manage labels" }));
    expect(onManage).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByRole("combobox", { name: "Tags" }));
    expect(screen.getByRole("option", { name: /cli\s*2 projects/ })).toBeTruthy();
    expect(screen.getByRole("option", { name: /Untagged\s*1 projects/ })).toBeTruthy();
    // The option carries the selection; its tick is no control nested inside it.
    expect(screen.getByRole("option", { name: /cli/ }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getByRole("option", { name: /Untagged/ }).getAttribute("aria-selected")).toBe("false");
    expect(within(screen.getByRole("listbox")).queryAllByRole("checkbox")).toHaveLength(0);
    fireEvent.click(screen.getByRole("option", { name: /Untagged/ }));
    expect(onChange).toHaveBeenLastCalledWith({ ...filters, tagIds: ["tag-1", "__untagged__"] });
  });

  it("disables clearing with nothing selected and removes chips one by one", () => {
    const onChange = vi.fn();
    render(<FiltersPopover filters={emptyMetadataFilters} onChange={onChange} store={store} projectMetadata={[]} manageDisabled={null} onManage={vi.fn()} />);
    fireEvent.click(screen.getByRole("button", { name: "Filters" }));
    expect(reason("Clear filters")).toBe("No filters are selected");
    fireEvent.click(screen.getByRole("button", { name: "Clear filters" }));
    expect(onChange).not.toHaveBeenCalled();
    expect(disabled("Manage labels")).toBe(false);
    cleanup();
    const filters = { ...emptyMetadataFilters, tagIds: ["tag-1"], roleIds: ["__no_role__"] };
    render(<ActiveFilterChips filters={filters} onChange={onChange} store={store} />);
    expect(screen.getByText("Tag: cli")).toBeTruthy();
    fireEvent.click(screen.getByText("Clear all"));
    expect(onChange).toHaveBeenLastCalledWith(emptyMetadataFilters);
  });
});
