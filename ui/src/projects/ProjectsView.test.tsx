import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { ThemeProvider } from "@mui/material/styles";
import { appTheme } from "../shell/theme";
import { emptyMetadataStore } from "../organization/metadata";
import { noAgentTools } from "../root/testing";
import { emptyCatalog, type ProjectRow } from "./rows";
import { projectResource, projectRow, repo, scanEntry } from "./fixtures";
import type { MetadataStore } from "../shell/records";
import { ProjectsView, type ProjectsViewProps } from "./ProjectsView";
import { disabledReason } from "../shared/testing";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const health = { branch: "main", upstream: "origin/main", ahead: 0, behind: 0, dirty: false, detached: false, unborn: false, error: null };
const secret = projectRow({ id: "github:secret", name: "secret", repo: repo("secret", { isPrivate: true }), status: "github-only" });
const site = projectRow({ id: "github:site", name: "site", repo: repo("site"), status: "github-only" });
const notes = projectRow({
  id: "local:main:notes",
  name: "notes",
  local: scanEntry("notes", { gitHealth: { ...health, dirty: true } }),
  status: "no-remote",
});

function props(overrides: Partial<ProjectsViewProps> = {}): ProjectsViewProps {
  return {
    projects: [secret, site, notes],
    login: "octo",
    busy: false,
    localMutationBusy: false,
    localActionsReady: true,
    checkoutName: null,
    favoriteIds: new Set(),
    pinnedIds: new Set(),
    metadataStore: emptyMetadataStore,
    metadataReady: true,
    metadataReadOnly: false,
    metadataReadOnlyReason: null,
    metadataSaving: false,
    catalog: emptyCatalog,
    catalogBusy: false,
    agentTools: null,
    agentLaunchKey: null,
    todoLaunchProject: null,
    vscodeAvailable: true,
    vscodeLaunchProject: null,
    onSaveMetadata: vi.fn(async () => {}),
    onSetProjectLink: vi.fn(async () => {}),
    onClearProjectLink: vi.fn(async () => {}),
    onSaveProjectProtection: vi.fn(async () => {}),
    onToggleFavorite: vi.fn(),
    onTogglePinned: vi.fn(),
    onOpenFolder: vi.fn(),
    onOpenInVscode: vi.fn(),
    onLaunchAgent: vi.fn(),
    onOpenTodo: vi.fn(),
    onCheckout: vi.fn(),
    onInitializeGit: vi.fn(),
    onPublish: vi.fn(),
    onTrashLocal: vi.fn(async () => []),
    onOpenExternal: vi.fn(),
    onDelete: vi.fn(async () => {}),
    onArchive: vi.fn(),
    onVisibility: vi.fn(),
    ...overrides,
  };
}

const view = (p: ProjectsViewProps) => (
  <ThemeProvider theme={appTheme}>
    <ProjectsView {...p} />
  </ThemeProvider>
);

const rowNames = () =>
  [...document.querySelectorAll("tr[aria-label^='Open details for ']")].map((row) =>
    row.getAttribute("aria-label")!.replace("Open details for ", ""),
  );
const queue = (label: string) => screen.getByText(label).closest("button")!;

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  localStorage.clear();
});

// Rendering the toolkit in jsdom is slow on a busy machine.
describe("ProjectsView", { timeout: 90_000 }, () => {
  it("says when no projects are loaded", () => {
    render(view(props({ projects: [] })));
    expect(screen.getByText("No projects loaded — set a token and refresh.")).toBeTruthy();
    expect(screen.getByText("0 of 0")).toBeTruthy();
    expect(disabledReason(screen.getByLabelText("Select all visible projects"))).toBe("No projects to select");
  });

  it("filters by visibility", () => {
    render(view(props()));
    fireEvent.click(screen.getByRole("button", { name: "Private" }));
    expect(rowNames()).toEqual(["secret"]);
    expect(screen.getByText("1 of 3")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Public" }));
    expect(rowNames()).toEqual(["site"]);
  });

  describe("search", () => {
    beforeEach(() => vi.useFakeTimers());

    it("commits 150 ms after the last key, or at once on Enter", () => {
      render(view(props()));
      const box = screen.getByPlaceholderText("Filter projects…");
      fireEvent.change(box, { target: { value: "zz" } });
      act(() => void vi.advanceTimersByTime(100));
      fireEvent.change(box, { target: { value: "zzz" } });
      act(() => void vi.advanceTimersByTime(149));
      expect(rowNames()).toHaveLength(3);
      act(() => void vi.advanceTimersByTime(1));
      expect(screen.getByText("No projects match the filters.")).toBeTruthy();
      expect(screen.getByText("0 of 3")).toBeTruthy();

      fireEvent.change(box, { target: { value: " SIT " } });
      fireEvent.keyDown(box, { key: "Enter" });
      expect(rowNames()).toEqual(["site"]);
    });
  });

  it("filters by a work queue, clears it on a second click and disables empty queues", () => {
    render(view(props()));
    const dirty = queue("Dirty");
    expect(dirty.textContent).toContain("1");
    // An empty queue keeps the focus, to say why it does nothing.
    expect(queue("Unpushed").getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(queue("Unpushed"));
    expect(rowNames()).toHaveLength(3);
    fireEvent.click(dirty);
    expect(rowNames()).toEqual(["notes"]);
    expect(screen.getByText("Click the selected queue again to clear it.")).toBeTruthy();
    fireEvent.click(dirty);
    expect(rowNames()).toHaveLength(3);
  });

  it("hides the Action Center until a scan finished and shows the read-only notice once the storage status is known", () => {
    const notice = () => screen.queryByText(/^Portfolio data is read-only\. Refresh after the configured cloud storage/);
    const { rerender } = render(view(props({ localActionsReady: false, metadataReadOnly: true, metadataStatusLoading: true })));
    expect(screen.queryByRole("region", { name: "Action Center" })).toBeNull();
    expect(notice()).toBeNull();
    rerender(view(props({ localActionsReady: false, metadataReadOnly: true })));
    expect(notice()).toBeTruthy();
  });

  it("keeps the Action Center's place, unseen, while a scan runs, so the table does not move", () => {
    const p = props();
    const { rerender } = render(view({ ...p, localActionsReady: false, localMutationBusy: true }));
    const strip = () => document.querySelector("section[aria-label='Action Center']") as HTMLElement | null;
    expect(strip()?.style.visibility).toBe("hidden");
    rerender(view(p));
    expect(screen.getByRole("region", { name: "Action Center" })).toBeTruthy();
    rerender(view({ ...p, localActionsReady: false, localMutationBusy: true }));
    expect(screen.queryByRole("region", { name: "Action Center" })).toBeNull();
    expect(screen.queryByRole("button", { name: /Dirty/ })).toBeNull();
    expect(strip()?.style.visibility).toBe("hidden");
    // A scan that failed leaves no empty place behind.
    rerender(view({ ...p, localActionsReady: false, localMutationBusy: false }));
    expect(strip()).toBeNull();
    rerender(view(p));
    expect(strip()?.style.visibility).toBe("");
  });

  it("acts in bulk on every selected row, also the ones the filters hide", () => {
    const p = props();
    render(view(p));
    fireEvent.click(screen.getByLabelText("Select all visible projects"));
    fireEvent.click(screen.getByRole("button", { name: "Private" }));
    expect(rowNames()).toEqual(["secret"]);
    const bar = screen.getByRole("toolbar", { name: "Bulk actions" });
    expect(within(bar).getByText("3 selected")).toBeTruthy();
    fireEvent.click(within(bar).getByRole("button", { name: "Make private" }));
    expect(p.onVisibility).toHaveBeenCalledWith(["secret", "site"], true);
    fireEvent.click(within(bar).getByRole("button", { name: "Archive" }));
    expect(p.onArchive).toHaveBeenCalledWith(["secret", "site"], true);
    // Select-all with the filter on clears only the visible row.
    fireEvent.click(screen.getByLabelText("Select all visible projects"));
    expect(within(bar).getByText("2 selected")).toBeTruthy();
  });

  it("asks before making a private repository public; making one private is one click", () => {
    const p = props();
    render(view(p));
    fireEvent.click(screen.getByLabelText("Make public secret"));
    expect(p.onVisibility).not.toHaveBeenCalled();
    const dialog = screen.getByRole("dialog", { name: "Make secret public?" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Make public" }));
    expect(p.onVisibility).toHaveBeenCalledWith(["secret"], false);

    fireEvent.click(screen.getByLabelText("Make private site"));
    expect(p.onVisibility).toHaveBeenLastCalledWith(["site"], true);
  });

  it("keeps a selection when two rows become one joined row", () => {
    const local = projectRow({ id: "local:main:tool", name: "tool", local: scanEntry("tool"), status: "no-remote" });
    const remote = projectRow({ id: "github:tool", name: "tool", repo: repo("tool"), status: "github-only" });
    const p = props({ projects: [remote, local] });
    const { rerender } = render(view(p));
    for (const box of screen.getAllByLabelText("Select tool")) fireEvent.click(box);
    expect(within(screen.getByRole("toolbar", { name: "Bulk actions" })).getByText("2 selected")).toBeTruthy();

    const joined: ProjectRow = { ...remote, local: local.local, status: "no-remote", matchProvenance: "explicit" };
    rerender(view({ ...p, projects: [joined] }));
    expect(within(screen.getByRole("toolbar", { name: "Bulk actions" })).getByText("1 selected")).toBeTruthy();
    expect(screen.getByLabelText("Select tool")).toHaveProperty("checked", true);
  });

  describe("organization", () => {
    const tools = { id: "cat-tools", label: "Tools", color: "#3987e5", description: "", order: 0 };
    const store: MetadataStore = {
      ...emptyMetadataStore,
      categories: [tools],
      projects: {
        "github:octo/site": {
          categoryId: "cat-tools",
          tagIds: [],
          roleId: null,
          priority: null,
          pillarIds: [],
          notes: "",
          resources: [projectResource({ id: "docs", label: "Docs site", url: "https://docs.example.test" })],
        },
      },
    };
    const dialog = (name: string) => screen.queryByRole("dialog", { name });

    it("counts every row in the stats strip whatever the filters", () => {
      render(view(props()));
      fireEvent.click(screen.getByRole("button", { name: "Private" }));
      expect(rowNames()).toEqual(["secret"]);
      expect(screen.getByLabelText("Projects").textContent).toContain("3");
      expect(screen.getByLabelText("Private").textContent).toContain("1");
    });

    it("filters from a row chip, shows the active chips and the count, and clears them", () => {
      render(view(props({ metadataStore: store })));
      fireEvent.click(screen.getByRole("button", { name: "Filter projects by category Tools" }));
      expect(rowNames()).toEqual(["site"]);
      expect(screen.getByRole("button", { name: "Filters (1)" })).toBeTruthy();
      fireEvent.click(screen.getByText("Clear all"));
      expect(rowNames()).toHaveLength(3);
      expect(screen.queryByText("Category: Tools")).toBeNull();
      expect(screen.getByRole("button", { name: "Filters" })).toBeTruthy();
    });

    it("drops a deleted category or tag from the active chips and the filter", () => {
      const cli = { id: "tag-cli", label: "cli", color: "#2e7d32", description: "", order: 0 };
      const tagged: MetadataStore = {
        ...store,
        tags: [cli],
        projects: { ...store.projects, "github:octo/secret": { ...store.projects["github:octo/site"], tagIds: ["tag-cli"], resources: [] } },
      };
      const { rerender } = render(view(props({ metadataStore: tagged })));
      fireEvent.click(screen.getByRole("button", { name: "Filter projects by tag cli" }));
      fireEvent.click(screen.getAllByRole("button", { name: "Filter projects by category Tools" })[0], { ctrlKey: true });
      expect(screen.getByText("Category: Tools")).toBeTruthy();
      expect(screen.getByText("Tag: cli")).toBeTruthy();
      expect(rowNames()).toEqual(["secret"]);

      rerender(view(props({ metadataStore: { ...tagged, tags: [] } })));
      expect(screen.queryByText("Tag: cli")).toBeNull();
      expect(screen.getByText("Category: Tools")).toBeTruthy();
      expect(screen.getByRole("button", { name: "Filters (1)" })).toBeTruthy();
      expect(rowNames()).toEqual(["secret", "site"]);

      rerender(view(props({ metadataStore: { ...tagged, tags: [], categories: [] } })));
      expect(screen.queryByText("Category: Tools")).toBeNull();
      expect(screen.queryByText("Clear all")).toBeNull();
      expect(rowNames()).toHaveLength(3);
    });

    it("offers the filters only with the store loaded, and manages labels only while writable", () => {
      const { rerender } = render(view(props({ metadataReady: false })));
      expect(screen.queryByRole("button", { name: "Filters" })).toBeNull();
      expect(screen.getByRole("button", { name: "Open resources for site" }).getAttribute("aria-disabled")).toBe("true");

      rerender(view(props({ metadataStore: store, metadataSaving: true })));
      fireEvent.click(screen.getByRole("button", { name: "Filters" }));
      expect(disabledReason(screen.getByRole("button", { name: "Manage labels" }))).toBe("Wait for project metadata to finish saving");

      rerender(view(props({ metadataStore: store })));
      fireEvent.click(screen.getByRole("button", { name: "Manage labels" }));
      expect(dialog("Manage project organization")).toBeTruthy();
    });

    it("opens a saved resource from the row menu and saves managed resources through the root", async () => {
      const p = props({ metadataStore: store });
      render(view(p));
      fireEvent.click(screen.getByRole("button", { name: "Open resources for site" }));
      fireEvent.click(screen.getByRole("menuitem", { name: /Docs site/ }));
      expect(p.onOpenExternal).toHaveBeenCalledWith("https://docs.example.test");

      fireEvent.click(screen.getByRole("button", { name: "Open resources for site" }));
      fireEvent.click(screen.getByRole("menuitem", { name: /Manage resources/ }));
      const manager = dialog("Project resources · site")!;
      fireEvent.click(within(manager).getByRole("button", { name: "Delete resource" }));
      fireEvent.click(within(manager).getByRole("button", { name: "Save resources" }));
      await vi.waitFor(() => expect(dialog("Project resources · site")).toBeNull());
      const sent = vi.mocked(p.onSaveMetadata).mock.calls[0][0];
      expect(sent.projects["github:octo/site"]).toMatchObject({ categoryId: "cat-tools", resources: [] });
    });

    it("keeps resource management closed while portfolio data is read-only", () => {
      render(view(props({ metadataStore: store, metadataReadOnly: true })));
      fireEvent.click(screen.getByRole("button", { name: "Open resources for site" }));
      const manage = screen.getByRole("menuitem", { name: /Manage resources/ });
      expect(disabledReason(manage)).toBe("Portfolio data is currently read-only");
      fireEvent.click(manage);
      expect(dialog("Project resources · site")).toBeNull();
    });

    it("opens the single and the bulk editor from the row action and the selection bar", async () => {
      render(view(props({ metadataStore: store })));
      fireEvent.click(screen.getByLabelText("Edit metadata for site"));
      const single = dialog("Organize site")!;
      fireEvent.click(within(single).getByRole("button", { name: "Cancel" }));
      // The closing dialog hides the page from the accessibility tree until it is gone.
      await vi.waitFor(() => expect(screen.queryByRole("dialog", { hidden: true })).toBeNull());

      fireEvent.click(screen.getByLabelText("Select all visible projects"));
      fireEvent.click(screen.getByRole("button", { name: "Edit metadata…" }));
      expect(dialog("Edit metadata for 3 projects")).toBeTruthy();
    });
  });

  describe("destructive confirmations and the activity log", () => {
    const linux = noAgentTools;
    const typeInto = (dialog: HTMLElement, text: string) => fireEvent.change(within(dialog).getByRole("textbox"), { target: { value: text } });

    it("deletes a row's repository only once its exact name is typed", async () => {
      const p = props();
      render(view(p));
      fireEvent.click(screen.getByLabelText("Delete site from GitHub"));
      const dialog = screen.getByRole("dialog", { name: "Delete site from GitHub?" });
      const confirm = within(dialog).getByRole("button", { name: "Delete from GitHub" });
      typeInto(dialog, "Site");
      expect(disabledReason(confirm)).toBe("Type site to confirm");
      fireEvent.click(confirm);
      expect(p.onDelete).not.toHaveBeenCalled();
      typeInto(dialog, "site");
      await act(async () => fireEvent.click(confirm));
      expect(p.onDelete).toHaveBeenCalledWith(["site"]);
      expect(screen.queryByRole("dialog")).toBeNull();
    });

    it("moves the selected folders to the Trash on Enter and drops the moved rows from the selection", async () => {
      const other = projectRow({ id: "local:main:draft", name: "draft", local: scanEntry("draft"), status: "no-remote" });
      const p = props({ projects: [secret, notes, other], agentTools: linux, onTrashLocal: vi.fn(async () => ["local:main:notes"]) });
      render(view(p));
      fireEvent.click(screen.getByLabelText("Select all visible projects"));
      const bar = screen.getByRole("toolbar", { name: "Bulk actions" });
      fireEvent.click(within(bar).getByRole("button", { name: "Move to Trash…" }));
      const dialog = screen.getByRole("dialog", { name: "Move 2 local projects to Trash?" });
      expect(within(dialog).getByText(/to the desktop Trash\./)).toBeTruthy();
      typeInto(dialog, "trash 2");
      await act(async () => fireEvent.keyDown(within(dialog).getByRole("textbox"), { key: "Enter" }));
      expect(p.onTrashLocal).toHaveBeenCalledWith([
        expect.objectContaining({ projectId: "local:main:notes", folder: "notes" }),
        expect.objectContaining({ projectId: "local:main:draft", folder: "draft" }),
      ]);
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(within(bar).getByText("2 selected")).toBeTruthy();
    });

    it("opens the activity history of the catalog with the platform's Trash sentence", async () => {
      const catalog = { ...emptyCatalog, activity: [{ id: "a1", timestamp: 1_800_000_000, action: "trash-local", target: "main/notes", outcome: "success", message: null }] };
      render(view(props({ catalog, agentTools: linux })));
      // The visible text names the button; the tooltip only describes it.
      const button = screen.getByRole("button", { name: "Activity log" });
      expect(button.getAttribute("aria-describedby")).toBeNull();
      fireEvent.pointerEnter(button);
      await waitFor(() => expect(screen.getByRole("button", { name: "Activity log" }).getAttribute("aria-describedby")).not.toBeNull());
      fireEvent.click(button);
      const dialog = screen.getByRole("dialog", { name: "Project activity history" });
      expect(within(dialog).getByText("Project moved to Trash")).toBeTruthy();
      expect(within(dialog).getByText(/can be restored from your desktop's Trash\./)).toBeTruthy();
      fireEvent.click(within(dialog).getByRole("button", { name: "Close" }));
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    });
  });
  describe("table preferences", () => {
    const searchBox = () => screen.getByLabelText("Filter projects") as HTMLInputElement;

    it("loads the login's stored state once the organization store is there and keeps changes for the next view", () => {
      const p = props({ metadataReady: false });
      const { rerender, unmount } = render(view(p));
      fireEvent.click(screen.getByRole("button", { name: "Private" }));
      expect(rowNames()).toEqual(["secret"]);
      expect(localStorage.getItem("quillbox.table-preferences.v1.octo")).toBeNull();
      rerender(view({ ...p, metadataReady: true }));
      expect(rowNames()).toHaveLength(3);
      fireEvent.click(screen.getByRole("button", { name: "Private" }));
      unmount();
      render(view(props()));
      expect(rowNames()).toEqual(["secret"]);
    });

    const picker = () => screen.getByRole("combobox", { name: "Saved view" });
    const choose = (name: string | RegExp) => {
      fireEvent.mouseDown(picker());
      fireEvent.click(within(screen.getByRole("listbox")).getByRole("option", { name }));
    };
    const withDefaultView = () =>
      localStorage.setItem(
        "quillbox.table-preferences.v1.octo",
        JSON.stringify({ defaultViewId: "v1", views: [{ id: "v1", name: "Secrets", state: { search: "sec", sort: "name", sortDirection: "asc" }, updatedAt: 1 }] }),
      );

    it("applies the default view when the page first opens the login's preferences, not on every return", () => {
      withDefaultView();
      const opened = new Set<string>();
      const first = render(view(props({ openedPreferences: opened })));
      expect(picker().textContent).toBe("Secrets");
      expect(rowNames()).toEqual(["secret"]);
      choose("Current view");
      fireEvent.change(searchBox(), { target: { value: "" } });
      fireEvent.keyDown(searchBox(), { key: "Enter" });
      expect(rowNames()).toHaveLength(3);
      first.unmount();
      render(view(props({ openedPreferences: opened })));
      expect(picker().textContent).toBe("Current view");
      expect(searchBox().value).toBe("");
      expect(rowNames()).toHaveLength(3);
    });

    it("re-applies the selected view when it is chosen again, and the sort key's own direction", () => {
      withDefaultView();
      render(view(props()));
      fireEvent.change(searchBox(), { target: { value: "" } });
      fireEvent.keyDown(searchBox(), { key: "Enter" });
      expect(rowNames()).toHaveLength(3);
      choose(/^Secrets/);
      expect(searchBox().value).toBe("sec");
      expect(rowNames()).toEqual(["secret"]);

      // The name header flips the direction; choosing Name in the selector sets ascending again.
      fireEvent.change(searchBox(), { target: { value: "" } });
      fireEvent.keyDown(searchBox(), { key: "Enter" });
      fireEvent.click(within(screen.getByLabelText("Project column")).getByRole("button", { name: /Project/ }));
      expect(rowNames()).toEqual(["site", "secret", "notes"]);
      fireEvent.mouseDown(screen.getByRole("combobox", { name: "Sort" }));
      fireEvent.click(within(screen.getByRole("listbox")).getByRole("option", { name: "Name" }));
      expect(rowNames()).toEqual(["notes", "secret", "site"]);
    });

    it("saves a view with the typed search and brings its search back into the box when selected", async () => {
      render(view(props()));
      fireEvent.change(searchBox(), { target: { value: "sec" } });
      fireEvent.click(screen.getByRole("button", { name: "Save new view" }));
      fireEvent.change(screen.getByLabelText("View name"), { target: { value: "Secrets" } });
      fireEvent.keyDown(screen.getByLabelText("View name"), { key: "Enter" });
      expect(rowNames()).toEqual(["secret"]);
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
      const picker = screen.getByRole("combobox", { name: "Saved view" });
      expect(picker.textContent).toBe("Secrets");

      const choose = (name: string) => {
        fireEvent.mouseDown(picker);
        fireEvent.click(within(screen.getByRole("listbox")).getByRole("option", { name }));
      };
      choose("Current view");
      fireEvent.change(searchBox(), { target: { value: "zzz" } });
      choose("Secrets");
      expect(searchBox().value).toBe("sec");
    });

    it("shows a failed save directly under the toolbar, above the active filter chips", async () => {
      const filtered = { metadataFilters: { categoryIds: ["__uncategorized__"], tagIds: [], tagMode: "all", roleIds: [], priorities: [], pillarIds: [] } };
      localStorage.setItem("quillbox.table-preferences.v1.octo", JSON.stringify({ activeState: filtered }));
      vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
        throw new Error("The quota has been exceeded.");
      });
      render(view(props()));
      fireEvent.click(screen.getByRole("button", { name: "Private" }));
      const warning = (await screen.findByText(/^Table preferences could not be saved/)).closest("[role=alert]")!;
      const chip = screen.getByText("Category: Uncategorized");
      const toolbarCount = screen.getByText("1 of 3");
      expect(toolbarCount.compareDocumentPosition(warning) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
      expect(warning.compareDocumentPosition(chip) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    });

    it("shows a failed save until closed, and again on the next failure", async () => {
      vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
        throw new Error("The quota has been exceeded.");
      });
      render(view(props()));
      const message = "Table preferences could not be saved: The quota has been exceeded.";
      fireEvent.click(screen.getByRole("button", { name: "Private" }));
      fireEvent.click(within((await screen.findByText(message)).closest("[role=alert]") as HTMLElement).getByRole("button", { name: "Close" }));
      expect(screen.queryByText(message)).toBeNull();
      fireEvent.click(screen.getByRole("button", { name: "Public" }));
      expect(await screen.findByText(message)).toBeTruthy();
    });
  });

  describe("a row's Git actions menu", () => {
    const plain = projectRow({ id: "local:main:beta", name: "beta", local: scanEntry("beta", { isGit: false }), status: "no-git" });
    const entryState = (text: string) => screen.getByText(text).closest("li")!.getAttribute("aria-disabled") === "true";

    it.each([
      { flags: {}, initOff: false, publishOff: false },
      // A repository refresh, or a list never loaded, holds back publishing only.
      { flags: { busy: true }, initOff: false, publishOff: true },
      { flags: { localMutationBusy: true }, buttonOff: true },
      { flags: { localActionsReady: false }, buttonOff: true },
    ])("with $flags", ({ flags, initOff, publishOff, buttonOff }) => {
      render(view(props({ projects: [plain], ...flags })));
      const button = screen.getByRole("button", { name: "Git actions for beta" });
      expect(button.getAttribute("aria-disabled") === "true").toBe(!!buttonOff);
      if (buttonOff) return;
      fireEvent.click(button);
      expect(entryState("Initialize Git repository")).toBe(initOff);
      expect(entryState("Publish as private repository…")).toBe(publishOff);
    });

    it("hands the row itself to the view's publish and initialize handlers", () => {
      const p = props({ projects: [plain] });
      render(view(p));
      fireEvent.click(screen.getByRole("button", { name: "Git actions for beta" }));
      fireEvent.click(screen.getByText("Publish as public repository…"));
      expect(p.onPublish).toHaveBeenCalledWith([plain], false);
      expect((p.onPublish as ReturnType<typeof vi.fn>).mock.calls[0][0][0]).toBe(plain);
      fireEvent.click(screen.getByRole("button", { name: "Git actions for beta" }));
      fireEvent.click(screen.getByText("Initialize Git repository"));
      expect(p.onInitializeGit).toHaveBeenCalledWith([plain]);
    });
  });

  describe("drawing", () => {
    const gitWithoutHealth = projectRow({
      id: "local:main:tool",
      name: "tool",
      local: scanEntry("tool", { isGit: true, gitHealth: null }),
      status: "no-remote",
    });

    it("draws a Git row without health beside the summary strip when the rows arrive in one commit", () => {
      const { rerender } = render(view(props({ projects: [] })));
      rerender(view(props({ projects: [gitWithoutHealth] })));
      const row = screen.getByLabelText("Open details for tool", { selector: "tr" });
      expect(within(row).getByText("unavailable")).toBeTruthy();
      // The strip's tile captions draw the same text control in the same commit.
      expect(screen.getByRole("group", { name: "Needs attention" })).toBeTruthy();
    });

    it("draws two areas with the same controls in one commit, and again with the next rows", () => {
      const twice = (projects: ProjectRow[]) => (
        <ThemeProvider theme={appTheme}>
          <ProjectsView {...props({ projects })} />
          <ProjectsView {...props({ projects })} />
        </ThemeProvider>
      );
      const { rerender } = render(twice([]));
      rerender(twice([gitWithoutHealth, notes]));
      expect(screen.getAllByText("unavailable")).toHaveLength(2);
      expect(screen.getAllByRole("button", { name: "Pin notes" })).toHaveLength(2);
      rerender(twice([notes]));
      expect(screen.queryAllByText("unavailable")).toHaveLength(0);
    });
  });
});
