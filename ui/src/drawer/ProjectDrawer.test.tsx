import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../root/testing";
import { projectRow, repo, scanEntry } from "../projects/fixtures";
import { emptyCatalog } from "../projects/rows";
import { emptyMetadataStore } from "../organization/metadata";
import type { AgentSessionRecord, AgentToolSettingsResponse, EditorOption } from "../shell/records";
import { ProjectDrawer, type DrawerClient, type ProjectDrawerProps } from "./ProjectDrawer";
import { ReadmeViewer } from "./ReadmeViewer";
import { disabledReason } from "../shared/testing";

afterEach(cleanup);
// Drawing the toolkit's drawer and menus in jsdom is slow on a busy machine.
vi.setConfig({ testTimeout: 120_000 });

const tools: AgentToolSettingsResponse = {
  settings: { schemaVersion: 1, terminalId: "gnome-terminal", todoEditorId: "system", copilotArgs: "", claudeArgs: "" },
  terminals: [{ id: "gnome-terminal", label: "GNOME Terminal" }],
  agents: [{ id: "claude", label: "Claude", available: true }],
  todoEditors: [{ id: "system", label: "Text Editor" }],
  platform: "Linux",
  warning: null,
};

const rowFor = (folder: string) => projectRow({ id: `local:r1:${folder.toLowerCase()}`, name: folder, local: scanEntry(folder, { rootId: "r1" }), status: "no-remote" });

function fakeClient(editors: () => Promise<EditorOption[]>) {
  return {
    availableProjectEditors: vi.fn(editors),
    openLocalFolder: vi.fn(async () => null),
    openProjectTerminal: vi.fn(async () => null),
    openProjectEditor: vi.fn(async () => null),
    resolveProjectPath: vi.fn(async () => "/home/me/builds/app"),
    openSystemTrash: vi.fn(async () => null),
    openExternalUrl: vi.fn(async () => null),
    readLocalReadmeHtml: vi.fn(async () => null),
    fetchReadmeHtml: vi.fn(async () => null),
  } satisfies DrawerClient;
}

function props(client: DrawerClient, extra: Partial<ProjectDrawerProps> = {}): ProjectDrawerProps {
  return {
    client,
    project: rowFor("app"),
    projects: [],
    login: "octo",
    catalog: emptyCatalog,
    metadataStore: emptyMetadataStore,
    metadataReady: true,
    metadataReadOnly: false,
    catalogBusy: false,
    actionsBusy: false,
    publishBusy: false,
    localActionsReady: true,
    agentTools: tools,
    agentLaunchKey: null,
    todoLaunchProject: null,
    readmeCache: new Map(),
    writeClipboard: vi.fn(async () => undefined),
    onClose: vi.fn(),
    onSetLink: vi.fn(async () => undefined),
    onClearLink: vi.fn(async () => undefined),
    onSaveProtection: vi.fn(async () => undefined),
    onLaunchAgent: vi.fn(),
    onOpenTodo: vi.fn(),
    onInitializeGit: vi.fn(),
    onPublish: vi.fn(),
    onEditMetadata: vi.fn(),
    onManageResources: vi.fn(),
    ...extra,
  };
}

describe("ProjectDrawer", () => {
  it("drops an editor list that answers after the drawer moved to another project", async () => {
    const first = deferred<EditorOption[]>();
    const second = deferred<EditorOption[]>();
    const answers = [first.promise, second.promise];
    const client = fakeClient(() => answers.shift()!);
    const base = props(client);
    const view = render(<ProjectDrawer {...base} />);
    view.rerender(<ProjectDrawer {...base} project={rowFor("other")} />);
    await act(async () => second.resolve([{ id: "zed", label: "Zed" }]));
    await act(async () => first.resolve([{ id: "vscode", label: "Visual Studio Code" }]));

    expect(screen.getByRole("combobox", { name: "Installed editor" }).textContent).toBe("Zed");
    fireEvent.click(screen.getByRole("button", { name: "Open editor" }));
    await waitFor(() => expect(client.openProjectEditor).toHaveBeenCalledWith({ local: { rootId: "r1", folder: "other" }, editor: "zed" }));
  });

  it("shows a failed copy verbatim and a failed editor list with its caption", async () => {
    const client = fakeClient(() => Promise.reject(new Error("No desktop session")));
    const writeClipboard = vi.fn((_text: Promise<string>) => Promise.reject(new Error("Clipboard write refused")));
    render(<ProjectDrawer {...props(client, { writeClipboard })} />);
    await screen.findByText("No supported editor found.");
    expect(screen.getByRole("alert").textContent).toContain("No desktop session");

    fireEvent.click(screen.getByRole("button", { name: "Copy path" }));
    await screen.findByText("Clipboard write refused");
    expect(client.resolveProjectPath).toHaveBeenCalledWith({ rootId: "r1", folder: "app" });
    await expect(writeClipboard.mock.calls[0][0]).resolves.toBe("/home/me/builds/app");
  });

  it("confirms a copy beside the button, which keeps the focus while it runs", async () => {
    const client = fakeClient(async () => []);
    let finish = () => {};
    const writeClipboard = vi.fn((text: Promise<string>) => text.then(() => new Promise<void>((resolve) => (finish = resolve))));
    render(<ProjectDrawer {...props(client, { writeClipboard })} />);
    const copy = screen.getByRole("button", { name: "Copy path" });
    copy.focus();
    fireEvent.click(copy);
    await waitFor(() => expect(copy.getAttribute("aria-disabled")).toBe("true"));
    expect(document.activeElement).toBe(copy);
    expect(screen.queryByText("Copied")).toBeNull();
    finish();
    await screen.findByText("Copied");
    expect(document.activeElement).toBe(copy);
    expect(copy.hasAttribute("aria-disabled")).toBe(false);
  });

  it("lists only the sessions of the folder exactly as spelled and starts a named one", async () => {
    const session = (id: string, folder: string): AgentSessionRecord => ({
      id,
      local: { rootId: "r1", folder },
      agent: "claude",
      name: `session ${id}`,
      createdAt: 1,
      lastOpenedAt: 1_700_000_000_000,
    });
    const client = fakeClient(async () => []);
    const base = props(client, { catalog: { ...emptyCatalog, agentSessions: [session("s1", "app"), session("s2", "App")] } });
    render(<ProjectDrawer {...base} />);
    const agentButton = screen.getByRole("button", { name: "Open coding agent for app" });
    expect(agentButton.getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(agentButton);
    const menu = await screen.findByRole("menu");
    expect(agentButton.getAttribute("aria-expanded")).toBe("true");
    expect(within(menu).getByText("session s1")).toBeTruthy();
    expect(within(menu).queryByText("session s2")).toBeNull();
    fireEvent.click(within(menu).getByText("session s1"));
    expect(base.onLaunchAgent).toHaveBeenCalledWith({ rootId: "r1", folder: "app" }, "claude", { action: "resume", sessionId: "s1" });

    fireEvent.click(screen.getByRole("button", { name: "Open coding agent for app" }));
    fireEvent.click(within(await screen.findByRole("menu")).getByText("New named session"));
    const dialog = await screen.findByRole("dialog", { name: "New Claude session" });
    const field = within(dialog).getByRole("textbox", { name: "Session name" });
    const create = within(dialog).getByRole("button", { name: "Create session" });
    fireEvent.change(field, { target: { value: "   " } });
    expect(disabledReason(create)).toBe("Enter a session name first");
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.click(create);
    expect(base.onLaunchAgent).toHaveBeenCalledTimes(1);
    fireEvent.change(field, { target: { value: `  ${"x".repeat(130)}` } });
    expect((field as HTMLInputElement).value).toHaveLength(120);
    fireEvent.keyDown(field, { key: "Enter" });
    expect(base.onLaunchAgent).toHaveBeenLastCalledWith({ rootId: "r1", folder: "app" }, "claude", { action: "new", name: "x".repeat(118) });
    // Closing, it keeps its title while it fades out.
    expect(dialog.querySelector("h2")?.textContent).toBe("New Claude session");
  });

  it("keeps the focus on the drawer's unavailable controls, which say why and do nothing, and leaves its drafts editable", async () => {
    const client = fakeClient(async () => []);
    const base = props(client, { catalogBusy: true, metadataReady: false, localActionsReady: false });
    render(<ProjectDrawer {...base} />);
    const busy = "Wait for the running action to finish";
    const cases: [Element, string][] = [
      [screen.getByRole("button", { name: "Set explicit link" }), busy],
      [screen.getByRole("button", { name: "Explicitly unlink" }), busy],
      [screen.getByRole("button", { name: "Restore automatic matching" }), busy],
      [screen.getByRole("button", { name: "Open editor" }), "Wait for the workspace scan to finish"],
      [screen.getByRole("button", { name: "Manage" }), "Project metadata is unavailable"],
      [screen.getByRole("button", { name: "Edit" }), "Project metadata is unavailable"],
      [screen.getByRole("button", { name: "Save protection" }), busy],
    ];
    for (const [control, reason] of cases) {
      expect(disabledReason(control), control.outerHTML.slice(0, 80)).toBe(reason);
      fireEvent.click(control);
      fireEvent.mouseDown(control);
    }
    expect(base.onSetLink).not.toHaveBeenCalled();
    expect(base.onClearLink).not.toHaveBeenCalled();
    expect(base.onSaveProtection).not.toHaveBeenCalled();
    expect(base.onEditMetadata).not.toHaveBeenCalled();
    expect(base.onManageResources).not.toHaveBeenCalled();
    // The drafts the held buttons would save are not held: the link's choice, the protection and
    // its reason take what the user gives them.
    const choice = screen.getByRole("combobox", { name: "Explicit GitHub link" });
    expect(disabledReason(choice)).toBeNull();
    fireEvent.mouseDown(choice);
    expect(await screen.findByRole("listbox")).not.toBeNull();
    fireEvent.keyDown(screen.getByRole("listbox"), { key: "Escape" });
    const box = screen.getByRole("checkbox", { name: "Protect local Trash and GitHub deletion" }) as HTMLInputElement;
    expect(disabledReason(box)).toBeNull();
    fireEvent.click(box);
    expect(box.checked).toBe(true);
    const reasonField = screen.getByRole("textbox", { name: "Optional reason" }) as HTMLInputElement;
    expect(disabledReason(reasonField)).toBeNull();
    fireEvent.change(reasonField, { target: { value: "abc" } });
    expect(reasonField.value).toBe("abc");
    expect(disabledReason(screen.getByRole("button", { name: "Save protection" }))).toBe(busy);
    fireEvent.click(screen.getByRole("button", { name: "Save protection" }));
    expect(base.onSaveProtection).not.toHaveBeenCalled();

    // Once free, the reasons left are the controls' own.
    cleanup();
    render(<ProjectDrawer {...props(client)} />);
    await waitFor(() => expect(disabledReason(screen.getByRole("button", { name: "Open editor" }))).toBe("No supported editor found"));
    expect(disabledReason(screen.getByRole("button", { name: "Set explicit link" }))).toBe("Choose a repository first");
    expect(disabledReason(screen.getByRole("button", { name: "Restore automatic matching" }))).toBe("Automatic matching is already in use");
    expect(disabledReason(screen.getByRole("textbox", { name: "Optional reason" }))).toBe("Tick the protection box to give a reason");
    expect(disabledReason(screen.getByRole("button", { name: "Explicitly unlink" }))).toBeNull();
  });

  // A scan holds the drawer while no scan has finished; a batch holds it once one has.
  it.each([
    ["a scan runs", false, "Wait for the workspace scan to finish"],
    ["a batch runs", true, "Wait for the running action to finish"],
  ])("says what holds its actions while %s", (_, ready, reason) => {
    render(<ProjectDrawer {...props(fakeClient(async () => []), { actionsBusy: true, localActionsReady: ready })} />);
    for (const name of ["Reveal folder", "Terminal", "Copy path", "Set explicit link", "Save protection"])
      expect(disabledReason(screen.getByRole("button", { name })), name).toBe(reason);
  });

  it("locks every quick action while a TODO.md opens anywhere and sends no local side for a repository-only row", async () => {
    const client = fakeClient(async () => []);
    const onlyRepo = projectRow({ id: "github:site", name: "site", repo: repo("site"), status: "github-only" });
    const base = props(client, { todoLaunchProject: { rootId: "r9", folder: "elsewhere" } });
    const view = render(<ProjectDrawer {...base} />);
    // Disabled, each keeps the focus it may have.
    for (const name of ["Reveal folder", "Terminal", "Copy path", "Open Trash"])
      expect(screen.getByRole("button", { name }).getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Open Trash" }));
    expect(client.openSystemTrash).not.toHaveBeenCalled();

    view.rerender(<ProjectDrawer {...base} todoLaunchProject={null} project={onlyRepo} />);
    expect(screen.getByText("This local folder is not a Git repository.")).toBeTruthy();
    expect(screen.queryByRole("combobox", { name: "Explicit GitHub link" })).toBeNull();
    fireEvent.click(screen.getByRole("checkbox", { name: "Protect local Trash and GitHub deletion" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Optional reason" }), { target: { value: "live site" } });
    fireEvent.click(screen.getByRole("checkbox", { name: "Protect local Trash and GitHub deletion" }));
    fireEvent.click(screen.getByRole("button", { name: "Save protection" }));
    await waitFor(() => expect(base.onSaveProtection).toHaveBeenCalledWith(null, { owner: "octo", name: "site" }, false, null));
  });
});

describe("Escape in the drawer", () => {
  it.each(["Open coding agent for app", "Open TODO.md for app", "Reveal folder"])("closes it from %s", (name) => {
    const base = props(fakeClient(async () => []));
    render(<ProjectDrawer {...base} />);
    const control = screen.getByRole("button", { name });
    control.focus();
    fireEvent.keyDown(control, { key: "Escape" });
    expect(base.onClose).toHaveBeenCalledTimes(1);
  });

  it("closes the TODO menu first when it is open", async () => {
    const base = props(fakeClient(async () => []));
    render(<ProjectDrawer {...base} />);
    fireEvent.click(screen.getByRole("button", { name: "Open TODO.md for app" }));
    const menu = await screen.findByRole("menu");
    fireEvent.keyDown(menu, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
    expect(base.onClose).not.toHaveBeenCalled();
  });
});

describe("ReadmeViewer", () => {
  it("caches an answer that came after the viewer moved on without showing it", async () => {
    const late = deferred<string | null>();
    const client = { readLocalReadmeHtml: vi.fn(() => late.promise), fetchReadmeHtml: vi.fn(async () => "<p>second</p>"), openExternalUrl: vi.fn(async () => null) };
    const cache = new Map<string, string | null>();
    const first = projectRow({ local: scanEntry("one", { hasReadme: true }) });
    const second = projectRow({ repo: repo("two") });
    const view = render(<ReadmeViewer client={client} login="octo" project={first} cache={cache} monospace="monospace" />);
    view.rerender(<ReadmeViewer client={client} login="octo" project={second} cache={cache} monospace="monospace" />);
    await screen.findByText("second");
    await act(async () => late.resolve("<p>first</p>"));
    expect(screen.queryByText("first")).toBeNull();
    expect(cache.get("local:main:one")).toBe("<p>first</p>");
  });

  it("opens links relative to the repository page, leaves anchors alone and refuses relative links without one", async () => {
    const html = '<p><a href="#usage">Usage</a> <a href="docs/a.md">Guide</a></p>';
    const client = { readLocalReadmeHtml: vi.fn(async () => html), fetchReadmeHtml: vi.fn(async () => null), openExternalUrl: vi.fn(async () => null) };
    const local = scanEntry("site", { hasReadme: true });
    const view = render(<ReadmeViewer client={client} login="octo" project={projectRow({ local, repo: repo("site") })} cache={new Map()} monospace="monospace" />);
    fireEvent.click(await screen.findByText("Usage"));
    fireEvent.click(screen.getByText("Guide"));
    expect(client.openExternalUrl).toHaveBeenCalledTimes(1);
    expect(client.openExternalUrl).toHaveBeenCalledWith({ url: "https://github.com/octo/site/docs/a.md" });

    view.rerender(<ReadmeViewer client={client} login="octo" project={projectRow({ local: { ...local } })} cache={new Map()} monospace="monospace" />);
    fireEvent.click(await screen.findByText("Guide"));
    expect(screen.getByRole("alert").textContent).toBe("Could not open docs/a.md: The README link is invalid");
    expect(client.openExternalUrl).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Usage")).toBeTruthy();
  });

  it("keeps the README when the opener refuses a link, with a note naming the link and why", async () => {
    const html = '<p><a href="ftp://files.example/x">Files</a> <a href="https://user:secret@example.com/a">Login</a></p>';
    const refusal = "Only credential-free HTTP and HTTPS URLs can be opened";
    const client = { readLocalReadmeHtml: vi.fn(async () => html), fetchReadmeHtml: vi.fn(async () => null), openExternalUrl: vi.fn(async () => Promise.reject(refusal)) };
    render(<ReadmeViewer client={client} login="octo" project={projectRow({ local: scanEntry("site", { hasReadme: true }) })} cache={new Map()} monospace="monospace" />);
    for (const [link, shown] of [["Files", "ftp://files.example/x"], ["Login", "https://example.com/a"]]) {
      fireEvent.click(await screen.findByText(link));
      await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(`Could not open ${shown}: ${refusal}`));
      expect(screen.getByText("Files")).toBeTruthy();
    }
  });

  it("opens image-map areas and middle-clicked links through the opener, never by navigating", async () => {
    const html = '<p><a href="docs/a.md">Guide</a></p><img usemap="#m" alt="map"><map name="m"><area href="https://example.com/x" alt="Area" shape="rect" coords="0,0,9,9"></map>';
    const client = { readLocalReadmeHtml: vi.fn(async () => html), fetchReadmeHtml: vi.fn(async () => null), openExternalUrl: vi.fn(async () => null) };
    render(<ReadmeViewer client={client} login="octo" project={projectRow({ local: scanEntry("site", { hasReadme: true }), repo: repo("site") })} cache={new Map()} monospace="monospace" />);
    await screen.findByText("Guide");
    const area = document.querySelector("area")!;
    expect(fireEvent.click(area)).toBe(false);
    expect(fireEvent(screen.getByText("Guide"), new MouseEvent("auxclick", { bubbles: true, cancelable: true, button: 1 }))).toBe(false);
    expect(client.openExternalUrl.mock.calls).toEqual([[{ url: "https://example.com/x" }], [{ url: "https://github.com/octo/site/docs/a.md" }]]);
  });

  it("sets code in the drawer's monospace stack", async () => {
    const base = props(fakeClient(async () => []), { project: projectRow({ id: "local:r1:app", name: "app", local: scanEntry("app", { rootId: "r1", hasReadme: true }) }) });
    base.client.readLocalReadmeHtml = vi.fn(async () => "<p><code>make</code></p>");
    render(<ProjectDrawer {...base} />);
    const code = await screen.findByText("make");
    expect(getComputedStyle(code).fontFamily).toBe('ui-monospace, SFMono-Regular, Menlo, "DejaVu Sans Mono", "Liberation Mono", monospace');
  });
});
