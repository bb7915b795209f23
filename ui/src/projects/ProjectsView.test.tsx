import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { ThemeProvider } from "@mui/material/styles";
import { appTheme } from "../shell/theme";
import { emptyMetadataStore } from "../organization/metadata";
import { emptyCatalog, type ProjectRow } from "./rows";
import { projectRow, repo, scanEntry } from "./fixtures";
import { ProjectsView, type ProjectsViewProps } from "./ProjectsView";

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
});

// Rendering the toolkit in jsdom is slow on a busy machine.
describe("ProjectsView", { timeout: 90_000 }, () => {
  it("says when no projects are loaded", () => {
    render(view(props({ projects: [] })));
    expect(screen.getByText("No projects loaded — set a token and refresh.")).toBeTruthy();
    expect(screen.getByText("0 of 0")).toBeTruthy();
    expect(screen.getByLabelText("Select all visible projects")).toHaveProperty("disabled", true);
  });

  it("filters by visibility", () => {
    render(view(props()));
    fireEvent.click(screen.getByText("Private"));
    expect(rowNames()).toEqual(["secret"]);
    expect(screen.getByText("1 of 3")).toBeTruthy();
    fireEvent.click(screen.getByText("Public"));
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
    expect(queue("Unpushed")).toHaveProperty("disabled", true);
    fireEvent.click(dirty);
    expect(rowNames()).toEqual(["notes"]);
    expect(screen.getByText("Click the selected queue again to clear it.")).toBeTruthy();
    fireEvent.click(dirty);
    expect(rowNames()).toHaveLength(3);
  });

  it("hides the Action Center until a scan finished and shows the read-only notice", () => {
    render(view(props({ localActionsReady: false, metadataReadOnly: true })));
    expect(screen.queryByRole("region", { name: "Action Center" })).toBeNull();
    expect(screen.getByText(/^Portfolio data is read-only\. Refresh after the configured cloud storage/)).toBeTruthy();
  });

  it("acts in bulk on every selected row, also the ones the filters hide", () => {
    const p = props();
    render(view(p));
    fireEvent.click(screen.getByLabelText("Select all visible projects"));
    fireEvent.click(screen.getByText("Private"));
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
    expect(screen.getByText("2 selected")).toBeTruthy();

    const joined: ProjectRow = { ...remote, local: local.local, status: "no-remote", matchProvenance: "explicit" };
    rerender(view({ ...p, projects: [joined] }));
    expect(screen.getByText("1 selected")).toBeTruthy();
    expect(screen.getByLabelText("Select tool")).toHaveProperty("checked", true);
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
      expect(button).toHaveProperty("disabled", !!buttonOff);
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
});
