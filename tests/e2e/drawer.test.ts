// The details drawer in Chromium against the test host: identities and explicit links, the README
// viewer, TODO.md through the editor stand-in, coding-agent sessions in the terminal stand-in, the
// clipboard and the project's own activity.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { expectAccessible, expectAccessibleWithKeyboardFocus, keepScreenshot } from "./browser";
import { gitFixture, plainFolder } from "./fixtures";
import type { HostOptions } from "./host";
import { dismissTokenDialog, messageShown, projectRow, screenScenarios } from "./screen";

const scenario = screenScenarios();

const signedIn = (repositories: NonNullable<HostOptions["github"]>["repositories"]): HostOptions => ({
  token: "tok",
  github: { login: "octocat", tokens: ["tok"], repositories },
});

const open = () => scenario.open();

/// Opens a row's drawer and answers it once its README section has settled.
async function openDrawer(current: Page, name: string): Promise<Locator> {
  await projectRow(current, name).getByRole("button", { name: `Open details for ${name}` }).click();
  const drawer = current.getByRole("region", { name: `Details of ${name}` });
  await drawer.waitFor();
  return drawer;
}

/// A table row, also while the open drawer hides the table from the accessibility tree.
const rowCount = (current: Page, name: string) => current.locator(`tbody tr[aria-label="Open details for ${name}"]`).count();


const section = (drawer: Locator, title: string) => drawer.getByRole("region", { name: title, exact: true });

/// The first file of that name below `folder`.
function findFile(folder: string, name: string): string | null {
  for (const entry of readdirSync(folder)) {
    const path = join(folder, entry);
    if (statSync(path).isDirectory()) {
      const found = findFile(path, name);
      if (found) return found;
    } else if (entry === name) return path;
  }
  return null;
}

type Catalog = {
  links: { local: { folder: string }; repository: string | null }[];
  agentSessions: { id: string; name: string; agent: string }[];
};
const catalogOnDisk = (): Catalog | null => {
  const path = findFile(scenario.host!.home, "catalog.json");
  return path ? (JSON.parse(readFileSync(path, "utf8")) as Catalog) : null;
};
const linksOnDisk = () => catalogOnDisk()?.links.map((link) => [link.local.folder, link.repository]) ?? [];


/// Waits until a menu has faded in, so that its screenshot shows it whole.
async function shown(menu: Locator): Promise<void> {
  await menu.waitFor();
  await expect.poll(() => menu.evaluate((element) => getComputedStyle(element.closest(".MuiPaper-root") ?? element).opacity)).toBe("1");
}

describe("identities and links", () => {
  it("shows a joined row, links a folder to a repository with the drawer open and restores automatic matching", async () => {
    const host = await scenario.start(signedIn([{ name: "alpha" }, { name: "gamma" }]));
    gitFixture(host.buildsDir, "alpha").commit().originOnGitHub("octocat", "alpha").dirty();
    gitFixture(host.buildsDir, "beta").commit();
    const current = await open();

    const alpha = await openDrawer(current, "alpha");
    await alpha.getByText("Matched from Git remote").waitFor();
    const identities = section(alpha, "Identities and matching");
    await identities.getByText("octocat/alpha", { exact: true }).first().waitFor();
    expect(await identities.getByText(/^builds:alpha$|:alpha$/).count()).toBeGreaterThan(0);
    const health = section(alpha, "Git health");
    await health.getByText("Dirty working tree").waitFor();
    expect(await health.innerText()).toContain("main");
    await keepScreenshot(current, "drawer-joined");
    await expectAccessible(current);

    // Copy path: the absolute folder reaches the system clipboard.
    await alpha.getByRole("button", { name: "Copy path" }).click();
    await expect
      .poll(() => current.evaluate(() => navigator.clipboard.readText()))
      .toBe(join(host.buildsDir, "alpha"));

    await alpha.getByRole("button", { name: "Close project details" }).click();
    await alpha.waitFor({ state: "hidden" });

    const beta = await openDrawer(current, "beta");
    await beta.getByText("No local ↔ GitHub match").waitFor();
    await beta.getByRole("combobox", { name: "Explicit GitHub link" }).click();
    await current.getByRole("option", { name: "octocat/gamma" }).click();
    await beta.getByRole("button", { name: "Set explicit link" }).click();

    // One row now: the drawer stays open on it, under the repository's name.
    const joined = current.getByRole("region", { name: "Details of gamma" });
    await joined.getByText("Explicit catalog link").waitFor();
    await joined.getByText("Explicitly linked to gamma").waitFor();
    await expect.poll(() => rowCount(current, "beta")).toBe(0);
    expect(linksOnDisk()).toStrictEqual([["beta", "gamma"]]);

    await joined.getByRole("button", { name: "Restore automatic matching" }).click();
    const split = current.getByRole("region", { name: "Details of beta" });
    await split.getByText("No local ↔ GitHub match").waitFor();
    await expect.poll(() => rowCount(current, "gamma")).toBe(1);
    expect(await rowCount(current, "beta")).toBe(1);
    expect(linksOnDisk()).toStrictEqual([]);
  });
});

describe("the clipboard without the browser's permission", () => {
  it("copies the path all the same, as in the real window, where no permission is granted", async () => {
    const host = await scenario.start(signedIn([]));
    plainFolder(host.buildsDir, "delta");
    const current = await open();
    await scenario.browser.context.clearPermissions();
    const delta = await openDrawer(current, "delta");
    // The path arrives after the click's user activation has run out (after 5 s in Chromium;
    // WebKit's ends with the click itself).
    await host.hold("resolve_project_path");
    await delta.getByRole("button", { name: "Copy path" }).click();
    await expect.poll(async () => (await host.held())["resolve_project_path"] ?? 0).toBe(1);
    await current.waitForTimeout(6_000);
    expect(await host.release("resolve_project_path")).toBe(1);
    await expect.poll(() => delta.getByRole("button", { name: "Copy path" }).isEnabled()).toBe(true);
    expect(await delta.getByRole("alert").count()).toBe(0);
    // Reading it back needs the permission to read.
    await scenario.browser.context.grantPermissions(["clipboard-read"], { origin: host.url });
    expect(await current.evaluate(() => navigator.clipboard.readText())).toBe(join(host.buildsDir, "delta"));
  });
});

describe("README", () => {
  it("renders a local README, refuses a relative link without repository and cleans a GitHub README", async () => {
    const host = await scenario.start(
      signedIn([
        {
          name: "remote-only",
          readme:
            '<h1>Remote</h1><p>Kept text</p><iframe src="https://example.com/frame"></iframe><img src="x.png" onerror="window.hacked = 1" alt="logo"><form action="/x"><input name="q"></form>',
        },
      ]),
    );
    plainFolder(host.buildsDir, "notes", {
      "README.md": "# Notes\n\n| Name | Value |\n| --- | --- |\n| size | 3 |\n\n- [x] written\n- [ ] reviewed\n\nSee [the guide](docs/guide.md).\n",
    });
    const current = await open();

    const notes = await openDrawer(current, "notes");
    const readme = section(notes, "README");
    await readme.getByRole("table").waitFor();
    await readme.getByRole("cell", { name: "size" }).waitFor();
    expect(await readme.getByRole("checkbox").count()).toBe(2);
    expect(await readme.getByRole("checkbox").first().isChecked()).toBe(true);
    await readme.scrollIntoViewIfNeeded();
    await keepScreenshot(current, "drawer-readme");
    await expectAccessible(current);

    await readme.getByRole("link", { name: "the guide" }).click();
    await readme.getByText("The README link is invalid").waitFor();
    await notes.getByRole("button", { name: "Close project details" }).click();
    await notes.waitFor({ state: "hidden" });

    const remote = await openDrawer(current, "remote-only");
    const remoteReadme = section(remote, "README");
    await remoteReadme.getByText("Kept text").waitFor();
    const html = await remoteReadme.innerHTML();
    expect(html).not.toContain("iframe");
    expect(html).not.toContain("onerror");
    expect(html).not.toContain("<form");
    expect(await remoteReadme.getByRole("img", { name: "logo" }).count()).toBe(1);
    expect(await current.evaluate(() => (window as unknown as { hacked?: number }).hacked)).toBeUndefined();
  });
});

describe("keyboard", () => {
  it("closes the drawer with Escape from its agent and TODO buttons, after their own menu and tooltip, and gives the focus back to the row", async () => {
    const host = await scenario.start({});
    gitFixture(host.buildsDir, "tool").commit();
    const current = await open();
    await dismissTokenDialog(current);
    const row = projectRow(current, "tool");

    for (const name of ["Open coding agent for tool", "Open TODO.md for tool"]) {
      await row.focus();
      await current.keyboard.press("Enter");
      const drawer = current.getByRole("region", { name: "Details of tool" });
      await drawer.waitFor();
      const button = drawer.getByRole("button", { name });
      await expect.poll(() => button.isEnabled(), { timeout: 30_000 }).toBe(true);

      // With its menu open, Escape closes the menu only.
      await button.click();
      await shown(current.getByRole("menu"));
      await current.keyboard.press("Escape");
      await current.getByRole("menu").waitFor({ state: "detached" });
      expect(await drawer.isVisible()).toBe(true);
      await expect.poll(() => button.evaluate((element) => element === document.activeElement), { timeout: 10_000 }).toBe(true);
      await keepScreenshot(current, "drawer-escape-focused-button");
      await expectAccessible(current);

      // The button back under the keyboard's focus shows its tooltip: Escape closes that first,
      // then the drawer.
      const tooltip = current.getByRole("tooltip");
      await tooltip.waitFor();
      await current.keyboard.press("Escape");
      await tooltip.waitFor({ state: "detached" });
      expect(await drawer.isVisible()).toBe(true);
      await current.keyboard.press("Escape");
      await drawer.waitFor({ state: "hidden" });
      await expect.poll(() => row.evaluate((element) => element === document.activeElement), { timeout: 10_000 }).toBe(true);
    }
  });
});

describe("README links", () => {
  it("opens image-map areas and middle-clicked links through the opener, and the page stays", async () => {
    const host = await scenario.start(
      signedIn([
        {
          name: "mapped",
          readme:
            '<p><a href="https://example.com/plain">Plain link</a> <a href="#usage">Usage</a></p>' +
            '<p><img src="data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7" usemap="#places" width="200" height="100" alt="Places"></p>' +
            '<map name="places"><area shape="rect" coords="0,0,200,100" href="docs/places.md" alt="Places page"></map>' +
            '<h2 id="usage">Usage</h2>',
        },
      ]),
    );
    const current = await open();
    const pages = scenario.browser.context.pages().length;
    const drawer = await openDrawer(current, "mapped");
    const readme = section(drawer, "README");
    const image = readme.getByRole("img", { name: "Places" });
    await image.waitFor();
    const places = "https://github.com/octocat/mapped/docs/places.md";
    // Through the page's command, down to the stand-in opener.
    const commanded = async () =>
      (await host.calls()).filter((call) => call.name === "open_external_url").map((call) => (call.arguments as { request: { url: string } }).request.url);
    const opened = () => [...host.launches("xdg-open"), ...host.launches("gio")].map((launch) => launch.args.at(-1));

    // A click on the image map's area.
    await image.click();
    await expect.poll(opened, { timeout: 10_000 }).toStrictEqual([places]);
    // A middle click on a plain link.
    await readme.getByRole("link", { name: "Plain link" }).click({ button: "middle" });
    await expect.poll(opened, { timeout: 10_000 }).toStrictEqual([places, "https://example.com/plain"]);
    // A middle click on an in-page anchor opens nothing, inside or outside.
    await readme.getByRole("link", { name: "Usage" }).click({ button: "middle" });
    expect(await commanded()).toStrictEqual([places, "https://example.com/plain"]);
    expect(opened()).toHaveLength(2);

    // The page stayed where it was, alone in its window.
    expect(new URL(current.url()).origin).toBe(new URL(host.url).origin);
    expect(scenario.browser.context.pages()).toHaveLength(pages);
    expect(await drawer.isVisible()).toBe(true);
    await expectAccessible(current);
  });
});

describe("TODO.md and coding agents", () => {
  it("creates TODO.md through the editor, then opens it; another project keeps its own activity", async () => {
    const host = await scenario.start({});
    gitFixture(host.buildsDir, "api").commit();
    gitFixture(host.buildsDir, "rapid").commit();
    const current = await open();
    await dismissTokenDialog(current);

    const rapid = await openDrawer(current, "rapid");
    const todoButton = rapid.getByRole("button", { name: "Open TODO.md for rapid" });
    await expect.poll(() => todoButton.isEnabled(), { timeout: 30_000 }).toBe(true);
    await todoButton.click();
    const menu = current.getByRole("menu");
    await menu.getByText("Default from Settings").waitFor();
    await shown(menu);
    await keepScreenshot(current, "drawer-todo-menu");
    await expectAccessibleWithKeyboardFocus(current, menu);
    await menu.getByRole("menuitem", { name: /^Visual Studio Code/ }).click();
    await messageShown(current, "Created TODO.md and opened it in Visual Studio Code");
    const todo = join(host.buildsDir, "rapid", "TODO.md");
    expect(readFileSync(todo, "utf8")).toBe("# TODO\n\n");
    await expect.poll(() => host.launches("code").length).toBe(1);
    expect(host.launches("code")[0].args).toContain(todo);

    await expect.poll(() => todoButton.isEnabled()).toBe(true);
    await todoButton.click();
    await current.getByRole("menu").getByRole("menuitem", { name: /^Visual Studio Code/ }).click();
    await messageShown(current, "Opened TODO.md in Visual Studio Code");
    expect(readFileSync(todo, "utf8")).toBe("# TODO\n\n");

    // The entries of "rapid" name it as their target; "api" is only a part of that name.
    await section(rapid, "Recent project activity").getByText("open-todo").first().waitFor();
    await rapid.getByRole("button", { name: "Close project details" }).click();
    await rapid.waitFor({ state: "hidden" });
    const api = await openDrawer(current, "api");
    await section(api, "Recent project activity").getByText("No matching catalog activity yet.").waitFor();
  });

  it("starts a named agent session in the terminal, lists it and resumes it", async () => {
    const host = await scenario.start({});
    gitFixture(host.buildsDir, "tool").commit();
    const current = await open();
    await dismissTokenDialog(current);

    const drawer = await openDrawer(current, "tool");
    const agentButton = drawer.getByRole("button", { name: "Open coding agent for tool" });
    await expect.poll(() => agentButton.isEnabled(), { timeout: 30_000 }).toBe(true);
    await agentButton.click();
    const menu = current.getByRole("menu");
    await menu.getByRole("menuitem", { name: /New named session/ }).first().waitFor();
    await shown(menu);
    await keepScreenshot(current, "drawer-agent-menu");
    await expectAccessibleWithKeyboardFocus(current, menu);
    const claudeGroup = menu.getByText(/^Claude/);
    expect(await claudeGroup.count()).toBe(1);
    // The Claude group's "New named session" follows its heading.
    const items = menu.getByRole("menuitem", { name: /New named session/ });
    await items.last().click();

    const dialog = current.getByRole("dialog", { name: "New Claude session" });
    await dialog.waitFor();
    await dialog.getByRole("textbox", { name: "Session name" }).fill("fix bug");
    await dialog.getByRole("textbox", { name: "Session name" }).press("Enter");
    await messageShown(current, "Opened new Claude session “fix bug” in GNOME Terminal");
    await expect.poll(() => host.launches("gnome-terminal").length).toBe(1);
    const sessions = catalogOnDisk()!.agentSessions;
    expect(sessions.map(({ name, agent }) => [name, agent])).toStrictEqual([["fix bug", "claude"]]);
    const id = sessions[0].id;
    const folder = join(host.buildsDir, "tool");
    const claude = join(host.bin, "claude");
    expect(host.launches("gnome-terminal")[0].args).toStrictEqual(["--working-directory", folder, "--", claude, "--session-id", id, "--name", "fix bug"]);

    await expect.poll(() => agentButton.isEnabled()).toBe(true);
    await agentButton.click();
    const session = current.getByRole("menu").getByRole("menuitem", { name: /fix bug/ });
    await session.getByText(/^Last opened /).waitFor();
    await session.click();
    await messageShown(current, "Resumed Claude session “fix bug” in GNOME Terminal");
    await expect.poll(() => host.launches("gnome-terminal").length).toBe(2);
    expect(host.launches("gnome-terminal")[1].args).toStrictEqual(["--working-directory", folder, "--", claude, "--resume", id]);
    await expectAccessible(current);
  });
});
