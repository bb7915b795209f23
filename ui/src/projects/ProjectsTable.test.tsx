import { Profiler } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { ThemeProvider } from "@mui/material/styles";
import { appTheme } from "../shell/theme";
import { emptyMetadataEntry, emptyMetadataStore } from "../organization/metadata";
import { emptyMetadataFilters } from "./tableModel";
import { projectRow, repo, scanEntry } from "./fixtures";
import type { ProjectRow } from "./rows";
import type { RowContext } from "./rowContext";
import { TABLE_COLUMNS } from "./columns";
import { defaultTableState, type TableState } from "./tableState";
import { createDragHolder, ProjectsTable, type ProjectsTableProps } from "./ProjectsTable";
import { ErrorBoundary } from "../shared/ErrorBoundary";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Every drawing of a row draws its actions cell, which reads the whole context: counting those
// counts the rows drawn. The health cell reads only the project.
const drawn = vi.hoisted(() => ({ ids: [] as string[], health: [] as string[] }));
vi.mock("./RowActions", async (importOriginal) => {
  const original = await importOriginal<typeof import("./RowActions")>();
  return {
    RowActions: (props: { context: RowContext }) => {
      drawn.ids.push(props.context.project.id);
      return original.RowActions(props);
    },
  };
});
vi.mock("./HealthCell", async (importOriginal) => {
  const original = await importOriginal<typeof import("./HealthCell")>();
  return {
    HealthCell: (props: { project: ProjectRow }) => {
      drawn.health.push(props.project.id);
      return original.HealthCell(props);
    },
  };
});

afterEach(cleanup);

function context(project: ProjectRow, overrides: Partial<RowContext> = {}): RowContext {
  const handler = () => vi.fn();
  return {
    project,
    selected: false,
    busy: false,
    localMutationBusy: false,
    localActionsReady: false,
    localMode: false,
    checkoutPending: false,
    checkoutBusy: false,
    favorite: false,
    pinned: false,
    metadata: emptyMetadataEntry,
    metadataStore: emptyMetadataStore,
    metadataReady: true,
    metadataReadOnly: false,
    metadataSaving: false,
    catalogBusy: false,
    agentTools: null,
    agentSessions: [],
    agentLaunchBusy: false,
    agentLaunchPending: false,
    todoLaunchProject: null,
    vscodeAvailable: null,
    vscodeLaunchProject: null,
    relativeTimeBucket: 0,
    metadataFilters: emptyMetadataFilters,
    protection: null,
    onToggle: handler(),
    onOpenDetails: handler(),
    onToggleFavorite: handler(),
    onTogglePinned: handler(),
    onOpenFolder: handler(),
    onOpenInVscode: handler(),
    onLaunchAgent: handler(),
    onOpenTodo: handler(),
    onFilterCategory: handler(),
    onFilterTag: handler(),
    onCheckout: handler(),
    onInitializeGit: handler(),
    onPublish: handler(),
    onTrashLocal: handler(),
    onEditMetadata: handler(),
    onManageResources: handler(),
    onOpenExternal: handler(),
    onDelete: handler(),
    onArchive: handler(),
    onVisibility: handler(),
    ...overrides,
  };
}

/// Renders the table and applies every state change it asks for, as the view does.
function renderTable(initialRows: RowContext[], initial: TableState = defaultTableState(), onCommit: () => void = () => {}) {
  let state = initial;
  let rows = initialRows;
  const drag = createDragHolder();
  const columns = [...TABLE_COLUMNS];
  const tableProps = (): ProjectsTableProps => ({
    columns,
    state,
    rows: rows.map((row) => row.project),
    rowContext: (project) => rows.find((row) => row.project === project)!,
    selectAll: { checked: false, indeterminate: false, disabled: rows.length === 0 },
    hasRows: rows.length > 0,
    onSelectAll: vi.fn(),
    onReplaceState: (change) => {
      state = { ...state, ...change(state) };
      result.rerender(drawTable());
    },
    drag,
  });
  const drawTable = () => (
    <ThemeProvider theme={appTheme}>
      <Profiler id="table" onRender={onCommit}>
        <ProjectsTable {...tableProps()} />
      </Profiler>
    </ThemeProvider>
  );
  const result = render(drawTable());
  return {
    state: () => state,
    /// Draws the table again with other rows, as the view does after any change.
    rows: (next: RowContext[]) => {
      rows = next;
      result.rerender(drawTable());
    },
  };
}

const local = projectRow({ id: "local:main:app", name: "app", local: scanEntry("app", { isGit: false }), status: "no-git" });

const auxClick = (element: Element, button: number) =>
  fireEvent(element, new MouseEvent("auxclick", { bubbles: true, cancelable: true, button }));

describe("ProjectsTable rows", { timeout: 90_000 }, () => {
  it("opens details on a row click or Enter/Space on the row, never through a control", () => {
    const row = context(local);
    renderTable([row]);
    const tableRow = screen.getByLabelText("Open details for app", { selector: "tr" });
    fireEvent.click(screen.getByLabelText("Favorite app"));
    expect(row.onToggleFavorite).toHaveBeenCalledWith(local);
    // A disabled control stays focusable for its reason; its click does nothing, nor reaches the row.
    const folder = screen.getByLabelText("Open local folder for app");
    expect(folder.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(folder);
    fireEvent.click(folder.querySelector("svg")!);
    expect(row.onOpenFolder).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByLabelText("Pin app"), { key: "Enter" });
    fireEvent.click(screen.getByLabelText("Select app"));
    expect(row.onToggle).toHaveBeenCalledWith(local.id);
    expect(row.onOpenDetails).not.toHaveBeenCalled();

    fireEvent.click(tableRow);
    fireEvent.keyDown(tableRow, { key: "Enter" });
    fireEvent.keyDown(tableRow, { key: " " });
    expect(row.onOpenDetails).toHaveBeenCalledTimes(3);
  });

  it("orders a row's menus: TODO, resources, Git actions, then the checkout button", () => {
    const remote = projectRow({ id: "github:site", name: "site", repo: repo("site"), status: "github-only" });
    renderTable([context(local), context(remote)]);
    const order = (name: string, labels: string[]) => {
      const buttons = [...screen.getByLabelText(`Open details for ${name}`, { selector: "tr" }).querySelectorAll("button")];
      return buttons.map((button) => button.getAttribute("aria-label")).filter((label) => labels.includes(label!));
    };
    const localMenus = ["Open TODO.md for app", "Open resources for app", "Git actions for app"];
    expect(order("app", localMenus)).toEqual(localMenus);
    const remoteMenus = ["Open TODO.md for site", "Open resources for site", "Check out site"];
    expect(order("site", remoteMenus)).toEqual(remoteMenus);
  });

  it("shows a control's tooltip on hover, also while disabled, and hides it on leave and Escape", async () => {
    renderTable([context(local)]);
    const wrapper = screen.getByLabelText("Favorite app");
    // Closed, the text describes the control, without a title that would bring a second tooltip.
    expect(wrapper.getAttribute("aria-description")).toBe("Add to favorites");
    expect(wrapper.hasAttribute("title")).toBe(false);
    expect(screen.queryByRole("tooltip")).toBeNull();

    fireEvent.pointerEnter(wrapper);
    const tooltip = await screen.findByRole("tooltip");
    expect(tooltip.textContent).toBe("Add to favorites");
    expect(wrapper.getAttribute("aria-describedby")).toBe(tooltip.id);
    expect(wrapper.hasAttribute("title")).toBe(false);
    fireEvent.pointerLeave(wrapper);
    await waitFor(() => expect(screen.queryByRole("tooltip")).toBeNull());
    expect(wrapper.getAttribute("aria-description")).toBe("Add to favorites");
    expect(wrapper.hasAttribute("title")).toBe(false);

    // A disabled control shows its reason too.
    const folder = screen.getByLabelText("Open local folder for app");
    fireEvent.pointerEnter(folder);
    expect((await screen.findByRole("tooltip")).textContent).toBe("Wait for the workspace scan to finish");
    fireEvent.keyDown(document, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("tooltip")).toBeNull());
  });

  it("says why a repository's buttons wait while the repositories load or work on them runs", () => {
    const remote = projectRow({ id: "github:site", name: "site", repo: repo("site"), status: "github-only" });
    const table = renderTable([context(remote, { busy: true, catalogBusy: false })]);
    const described = () =>
      ["Make private site", "Archive site", "Delete site from GitHub"].map((label) => {
        const button = screen.getByLabelText(label);
        return [button.getAttribute("aria-disabled"), button.getAttribute("aria-description")];
      });
    expect(described()).toEqual(Array(3).fill(["true", "Wait for the running operation to finish"]));
    table.rows([context(remote, { busy: false, catalogBusy: false })]);
    expect(described()).toEqual([
      [null, "Make private"],
      [null, "Archive"],
      [null, "Delete from GitHub…"],
    ]);
  });

  it("opens the repository link through onOpenExternal on a click, a modified click and a middle click, never by navigating", () => {
    const remote = projectRow({ id: "github:site", name: "site", repo: repo("site"), status: "github-only" });
    const row = context(remote);
    renderTable([row]);
    const link = screen.getByRole("link", { name: "site" });
    expect(link.getAttribute("href")).toBe(remote.repo!.url);
    const clicks = [
      () => fireEvent.click(link),
      () => fireEvent.click(link, { ctrlKey: true }),
      () => fireEvent.click(link, { shiftKey: true }),
      () => auxClick(link, 1),
    ];
    for (const click of clicks) expect(click()).toBe(false);
    // A right click leaves the browser's menu alone.
    expect(auxClick(link, 2)).toBe(true);
    expect(row.onOpenExternal).toHaveBeenCalledTimes(clicks.length);
    expect(row.onOpenExternal).toHaveBeenLastCalledWith(remote.repo!.url);
    expect(row.onOpenDetails).not.toHaveBeenCalled();
  });

  it("shows what failed and a way on when a row cannot be drawn, and logs it", () => {
    const broken = projectRow({ id: "local:main:broken", name: "broken", local: scanEntry("broken"), status: "no-remote" });
    Object.defineProperty(broken, "status", {
      get() {
        throw new Error("status went missing");
      },
    });
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    render(
      <ThemeProvider theme={appTheme}>
        <ErrorBoundary area="projects view">
          <ProjectsTable
            columns={[...TABLE_COLUMNS]}
            state={defaultTableState()}
            rows={[broken]}
            rowContext={context}
            selectAll={{ checked: false, indeterminate: false, disabled: false }}
            hasRows
            onSelectAll={vi.fn()}
            onReplaceState={vi.fn()}
            drag={createDragHolder()}
          />
        </ErrorBoundary>
      </ThemeProvider>,
    );
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain("The projects view could not be drawn.");
    expect(alert.textContent).toContain("status went missing");
    const reload = screen.getByRole("button", { name: "Reload the page" });
    expect(reload).toBeTruthy();
    expect(logged.mock.calls.some(([message]) => String(message).includes("The projects view could not be drawn. status went missing"))).toBe(true);
  });

  it("draws archived rows faded and protected rows with their bar", () => {
    const archived = projectRow({ id: "github:old", name: "old", repo: repo("old", { isArchived: true }), status: "github-only" });
    const protection = { local: null, github: { owner: "octo", name: "old" }, reason: null, updatedAt: 0 };
    renderTable([context(archived, { protection, catalogBusy: false })]);
    const row = screen.getByLabelText("Open details for old", { selector: "tr" });
    expect(row.className).toContain("archived");
    expect(row.className).toContain("protected");
    expect(screen.getByLabelText("Delete old from GitHub").getAttribute("aria-disabled")).toBe("true");
    expect(screen.getByLabelText("Unarchive old").closest(".row-actions")).toBeTruthy();
  });
});

describe("ProjectsTable drawing", { timeout: 90_000 }, () => {
  const many = (count: number) =>
    Array.from({ length: count }, (_, i) =>
      context(projectRow({ id: `local:main:p${i}`, name: `p${i}`, local: scanEntry(`p${i}`), status: "no-remote" })),
    );
  const drawnNames = () => [...document.querySelectorAll("tbody tr[data-row-id]")].map((row) => row.getAttribute("data-row-id"));

  it("draws again only the rows whose values changed", () => {
    const rows = many(3);
    const table = renderTable(rows);
    expect(drawn.ids).toContain("local:main:p1");
    drawn.ids = [];
    drawn.health = [];
    // The view builds new contexts on every change; equal values keep a row as it was drawn, and
    // in a row drawn again the cells whose values stayed are kept too.
    table.rows(rows.map((row) => ({ ...row, selected: row.project.id === "local:main:p1" })));
    expect(drawn.ids).toStrictEqual(["local:main:p1"]);
    expect(drawn.health).toStrictEqual([]);
    expect(screen.getByLabelText("Select p1")).toHaveProperty("checked", true);
  });

  it("draws only the rows near the viewport, the Tab stop and the rest as space, following the scroll", () => {
    const rows = many(500);
    renderTable(rows);
    const table = document.querySelector("table")!;
    expect(table.getAttribute("aria-rowcount")).toBe("501");
    const first = drawnNames();
    expect(first[0]).toBe("local:main:p0");
    expect(first.length).toBeGreaterThan(5);
    expect(first.length).toBeLessThan(100);
    expect(document.querySelectorAll("tbody tr.row-gap")).toHaveLength(1);

    const scroller = table.parentElement!;
    scroller.scrollTop = 20_000;
    fireEvent.scroll(scroller);
    // The first row stays drawn where it is: it is the table's Tab stop until another row is focused.
    const [stop, ...later] = drawnNames();
    expect(stop).toBe("local:main:p0");
    expect(later).not.toContain("local:main:p1");
    const index = (id: string | null) => Number(id!.slice("local:main:p".length));
    expect(index(later[0])).toBeGreaterThan(300);
    expect(index(later.at(-1)!)).toBeLessThan(420);
    expect(screen.getByLabelText(`Open details for ${later[0]!.slice("local:main:".length)}`, { selector: "tr" }).getAttribute("aria-rowindex")).toBe(
      String(index(later[0]) + 2),
    );
    expect(document.querySelectorAll("tbody tr.row-gap")).toHaveLength(2);
  });

  it("draws the rows in view of a new set of rows first and the margin around them a frame later", async () => {
    const frames = () => act(() => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))));
    const rows = many(500);
    const table = renderTable(rows);
    const inView = drawnNames();
    await frames();
    const withMargin = drawnNames();
    expect(withMargin.slice(0, inView.length)).toStrictEqual(inView);
    expect(withMargin.length).toBeGreaterThan(inView.length);

    // The rows it leaves out wait, hidden and out of the table, to hand their elements to the margin.
    const elements = new Set(document.querySelectorAll("tbody tr"));
    table.rows(many(1000).slice(500));
    expect(drawnNames()).toHaveLength(inView.length);
    expect(drawnNames()[0]).toBe("local:main:p500");
    expect(document.querySelectorAll("tbody tr[hidden]:not([data-row-id], [aria-rowindex], [tabindex])")).toHaveLength(withMargin.length - inView.length);
    await frames();
    expect(drawnNames()).toHaveLength(withMargin.length);
    expect([...document.querySelectorAll("tbody tr[data-row-id]")].every((row) => elements.has(row))).toBe(true);
    expect(document.querySelectorAll("tbody tr[hidden]")).toHaveLength(0);

    // The same rows in a new list (as after a selection) keep their margin drawn.
    const again = many(1000).slice(500);
    table.rows(again.map((row) => ({ ...row, selected: row.project.id === "local:main:p501" })));
    expect(drawnNames()).toHaveLength(withMargin.length);
  });

  it("draws again for a new viewport height only where the drawn rows no longer fill it", () => {
    const reports: (() => void)[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(report: () => void) {
          reports.push(report);
        }
        observe() {}
        disconnect() {}
      },
    );
    try {
      let commits = 0;
      renderTable(many(500), defaultTableState(), () => (commits += 1));
      const scroller = document.querySelector("table")!.parentElement!;
      const resize = (height: number) => {
        Object.defineProperty(scroller, "clientHeight", { value: height, configurable: true });
        act(() => reports.at(-1)!());
      };
      const before = drawnNames();
      const committed = commits;
      // Shorter (a strip shown above the table): the drawn rows still fill it.
      resize(300);
      expect(commits).toBe(committed);
      expect(drawnNames()).toStrictEqual(before);
      // Taller than the drawn rows: the rows that come into view are drawn.
      resize(4000);
      expect(drawnNames().length).toBeGreaterThan(before.length);
      expect(drawnNames().slice(0, before.length)).toStrictEqual(before);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("keeps the row that holds the focus while the rest scrolls away", () => {
    renderTable(many(500));
    const scroller = document.querySelector("table")!.parentElement!;
    const pin = screen.getByLabelText("Pin p2");
    pin.focus();
    scroller.scrollTop = 20_000;
    fireEvent.scroll(scroller);
    expect(drawnNames()).toContain("local:main:p2");
    expect(drawnNames()).not.toContain("local:main:p3");
    expect(document.activeElement).toBe(pin);
  });
  it("draws rows coming into view in the elements of rows that left, but not the focused row's, nor while a menu is open", () => {
    const table = renderTable(many(3));
    const rowOf = (name: string) => document.querySelector(`tbody tr[data-row-id="local:main:${name}"]`);
    const [p0, p1, p2] = ["p0", "p1", "p2"].map(rowOf);
    const badges = [p0, p2].map((row) => row!.querySelector(".q-badge"));
    screen.getByLabelText("Pin p1").focus();
    table.rows(many(6).slice(3));
    const now = ["p3", "p4", "p5"].map(rowOf);
    expect(now).toContain(p0);
    expect(now).toContain(p2);
    expect(now).not.toContain(p1);
    expect(p1!.isConnected).toBe(false);
    // Each taken-over row shows its new project only.
    for (const row of now) {
      const name = row!.getAttribute("data-row-id")!.slice("local:main:".length);
      expect(row!.getAttribute("aria-label")).toBe(`Open details for ${name}`);
      expect(row!.querySelector(`[aria-label="Pin ${name}"]`)).not.toBeNull();
      expect(row!.textContent).not.toMatch(/p[0-2]/);
      // Nothing of the last project's badge stays to animate away.
      expect(badges).not.toContain(row!.querySelector(".q-badge"));
    }

    fireEvent.click(screen.getByLabelText("Open resources for p3"));
    expect(screen.getByRole("menu")).toBeTruthy();
    table.rows(many(9).slice(6));
    expect(["p6", "p7", "p8"].map(rowOf).filter((row) => now.includes(row))).toStrictEqual([]);
  });
});

describe("ProjectsTable keyboard", { timeout: 90_000 }, () => {
  const many = (count: number) =>
    Array.from({ length: count }, (_, i) =>
      context(projectRow({ id: `local:main:p${i}`, name: `p${i}`, local: scanEntry(`p${i}`), status: "no-remote" })),
    );
  const rowOf = (name: string) => document.querySelector<HTMLElement>(`tbody tr[data-row-id="local:main:${name}"]`)!;
  const press = (key: string, init: { ctrlKey?: boolean } = {}) => fireEvent.keyDown(document.activeElement!, { key, ...init });
  const stops = () => [...document.querySelectorAll("table [tabindex]")].filter((element) => element.getAttribute("tabindex") === "0");

  it("is one Tab stop, the first row until another row takes the focus", () => {
    renderTable(many(40));
    expect(document.querySelector("table")!.getAttribute("role")).toBe("treegrid");
    expect(stops()).toEqual([rowOf("p0")]);
    // Every control of a row and of the header is reached with the arrow keys, not with Tab.
    for (const control of document.querySelectorAll("table :is(button, input, a[href], [role=button], [role=separator])"))
      expect(control.getAttribute("tabindex")).toBe("-1");
    act(() => screen.getByLabelText("Pin p3").focus());
    expect(stops()).toEqual([rowOf("p3")]);
  });

  it("moves between rows with Up, Down, Home and End, and among a row's controls with Left and Right", () => {
    renderTable(many(500));
    act(() => rowOf("p0").focus());
    press("ArrowDown");
    expect(document.activeElement).toBe(rowOf("p1"));
    expect(stops()).toEqual([rowOf("p1")]);
    press("ArrowRight");
    expect(document.activeElement).toBe(screen.getByLabelText("Open details for p1", { selector: "button" }));
    press("ArrowRight");
    expect(document.activeElement).toBe(screen.getByLabelText("Select p1"));
    // Down keeps the column: the next row's checkbox, so rows can be ticked one after another.
    press("ArrowDown");
    expect(document.activeElement).toBe(screen.getByLabelText("Select p2"));
    press("ArrowLeft");
    press("ArrowLeft");
    expect(document.activeElement).toBe(rowOf("p2"));
    // The last row is far beyond the drawn ones: it is drawn and takes the focus.
    press("End");
    expect(document.activeElement).toBe(rowOf("p499"));
    expect(stops()).toEqual([rowOf("p499")]);
    press("Home");
    expect(document.activeElement).toBe(rowOf("p0"));
    // Above the first row: the header's first control.
    press("ArrowUp");
    expect(document.activeElement).toBe(screen.getByLabelText("Select all visible projects"));
    expect(stops()).toEqual([screen.getByLabelText("Select all visible projects")]);
  });

  it("gives the focus to the row now in place of a focused row that left, or that now shows under another id", () => {
    const rows = many(5);
    const table = renderTable(rows);
    const trash = () => screen.getByLabelText("Move p2 to Trash");
    act(() => trash().focus());
    // Gone from the list (moved to the Trash): the next row.
    act(() => table.rows(rows.filter((_, i) => i !== 2)));
    expect(document.activeElement).toBe(rowOf("p3"));
    expect(stops()).toEqual([rowOf("p3")]);
    // The last row gone: the previous one.
    act(() => rowOf("p4").focus());
    act(() => table.rows([rows[0], rows[1], rows[3]]));
    expect(document.activeElement).toBe(rowOf("p3"));
    // The same project under a new id (a checkout joins a repository to its folder): that row.
    const joined = context(projectRow({ id: "github:p3", name: "p3", local: scanEntry("p3"), repo: repo("p3"), status: "local-github" }));
    act(() => table.rows([rows[0], rows[1], joined]));
    expect(document.activeElement).toBe(document.querySelector('tbody tr[data-row-id="github:p3"]'));
    // No rows left: the table's stop in its header.
    act(() => table.rows([]));
    expect(document.activeElement).toBe(stops()[0]);
    expect(document.activeElement?.closest("thead")).not.toBeNull();
  });

  it("leaves the focus where the user put it outside the table when a row it last held leaves", () => {
    const rows = many(4);
    const table = renderTable(rows);
    const outside = document.createElement("button");
    document.body.append(outside);
    act(() => rowOf("p1").focus());
    act(() => outside.focus());
    act(() => table.rows(rows.filter((_, i) => i !== 1)));
    expect(document.activeElement).toBe(outside);
    outside.remove();
  });

  it("leaves the Left and Right keys to a focused resize handle, Ctrl with them moves on", () => {
    renderTable(many(3));
    const handle = screen.getByRole("separator", { name: "Resize Project column" });
    handle.focus();
    press("ArrowRight");
    expect(document.activeElement).toBe(handle);
    expect(handle.getAttribute("aria-valuenow")).toBe("530");
    press("ArrowRight", { ctrlKey: true });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Language" }));
  });
});

describe("ProjectsTable header", { timeout: 90_000 }, () => {
  it("sorts by a header: the same key flips, another key starts with its default", () => {
    const table = renderTable([context(local)]);
    fireEvent.click(screen.getByText("Project"));
    expect(table.state()).toMatchObject({ sort: "name", sortDirection: "asc" });
    fireEvent.click(screen.getByText("Project"));
    expect(table.state()).toMatchObject({ sort: "name", sortDirection: "desc" });
    fireEvent.click(screen.getByText("Stars"));
    expect(table.state()).toMatchObject({ sort: "stars", sortDirection: "desc" });
  });

  it("marks the sorted column's header with its direction, and no other", () => {
    const table = renderTable([context(local)]);
    const sorted = () => screen.getAllByRole("columnheader").filter((cell) => cell.hasAttribute("aria-sort"));
    fireEvent.click(screen.getByText("Project"));
    expect(sorted().map((cell) => [cell.getAttribute("aria-label"), cell.getAttribute("aria-sort")])).toEqual([["Project column", "ascending"]]);
    fireEvent.click(screen.getByText("Stars"));
    expect(table.state().sort).toBe("stars");
    expect(sorted().map((cell) => [cell.getAttribute("aria-label"), cell.getAttribute("aria-sort")])).toEqual([["Stars column", "descending"]]);
  });

  it("resizes by keys within the column's limits", () => {
    const table = renderTable([context(local)]);
    const language = screen.getByLabelText("Resize Language column");
    expect(language.getAttribute("aria-valuenow")).toBe("130");
    for (let i = 0; i < 5; i += 1) fireEvent.keyDown(language, { key: "ArrowLeft" });
    expect(table.state().layout.columnWidths.language).toBe(90);
    fireEvent.keyDown(language, { key: "ArrowRight" });
    expect(table.state().layout.columnWidths.language).toBe(100);
    fireEvent.keyDown(language, { key: "a" });
    expect(table.state().layout.columnWidths.language).toBe(100);
  });

  it("resizes by dragging and stops at the column's maximum", () => {
    const table = renderTable([context(local)]);
    const project = screen.getByLabelText("Resize Project column");
    fireEvent.pointerDown(project, { clientX: 500 });
    fireEvent.pointerMove(window, { clientX: 540.4 });
    expect(table.state().layout.columnWidths.project).toBe(560);
    fireEvent.pointerMove(window, { clientX: 1500 });
    expect(table.state().layout.columnWidths.project).toBe(900);
    fireEvent.pointerUp(window);
    fireEvent.pointerMove(window, { clientX: 0 });
    expect(table.state().layout.columnWidths.project).toBe(900);
  });
});
