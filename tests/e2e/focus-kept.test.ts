// The focus by keyboard through what used to drop it to the page's body or a dialog's backdrop:
// "Projects" back from Statistics and Settings, the publish dialog's scan results, its failure and
// its result, the Init Git result, a refused token, a workspace no longer monitored, the resources
// form cancelled; after each, a control of the page holds it. Every part of the drawer and the
// dialogs that scrolls by itself is a Tab stop or holds one, and the keys scroll it. What shows
// during a scan is true: row buttons waiting for it say so, an activity log not loaded yet says so.
// No typed key is lost to a rescan: the drawer's drafts stay editable and the save says why it
// waits. A popover or drawer opened by Enter puts the focus on a control drawn as focused.
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { keepScreenshot } from "./browser";
import { gitFixture, plainFolder } from "./fixtures";
import { escapeTooltip, focusDrawn, focusedReason, heard } from "./keyboard";
import { closeMessages, dismissTokenDialog, projectRow, screenScenarios, settled } from "./screen";

const scenario = screenScenarios();

/// What holds the focus: "control" for a shown control of the page, else what it is instead.
const focusHolder = (current: Page) =>
  current.evaluate(() => {
    const active = document.activeElement as HTMLElement | null;
    if (!active || active === document.body) return "BODY";
    if (active.matches('[role="presentation"], [role="dialog"]') || active.parentElement?.matches('[role="presentation"]'))
      return `the frame of a ${active.getAttribute("role") ?? active.tagName}`;
    if (!active.checkVisibility()) return `hidden ${active.tagName}`;
    return "control";
  });

const isFocused = (target: Locator) => target.evaluate((element) => element === document.activeElement);

/// Presses `key` until `target` has the focus.
async function reach(current: Page, target: Locator, key = "Tab", presses = 40) {
  for (let i = 0; i < presses; i += 1) {
    if (await isFocused(target)) return;
    await current.keyboard.press(key);
  }
  expect(await isFocused(target), `${presses} presses of ${key}`).toBe(true);
}

async function expectControlFocused(current: Page, after: string) {
  await expect.poll(() => focusHolder(current), { message: after }).toBe("control");
}

/// Opens `entry` of the account menu by keyboard.
async function accountMenu(current: Page, entry: string) {
  await current.getByRole("button", { name: "Open account menu" }).focus();
  await current.keyboard.press("Enter");
  await reach(current, current.getByRole("menuitem", { name: entry }), "ArrowDown", 12);
  await current.keyboard.press("Enter");
}

/// Opens an entry of the row's Git actions menu by keyboard.
async function gitAction(current: Page, row: string, entry: RegExp) {
  const actions = projectRow(current, row).getByRole("button", { name: `Git actions for ${row}` });
  await expect.poll(() => actions.isEnabled(), { timeout: 30_000 }).toBe(true);
  await actions.focus();
  await current.keyboard.press("Enter");
  await reach(current, current.getByRole("menuitem", { name: entry }), "ArrowDown", 12);
  await current.keyboard.press("Enter");
}

describe("the focus kept", () => {
  it("through view switches, the publish and Init Git results, a refused token, workspaces and resources", { timeout: 300_000 }, async () => {
    const host = await scenario.start({ token: "tok", github: { login: "octocat", tokens: ["tok"], repositories: [] } });
    gitFixture(host.buildsDir, "site").readme().commit();
    gitFixture(host.buildsDir, "pages").readme().commit();
    plainFolder(host.buildsDir, "scratch");
    const current = await scenario.open();
    await current.setViewportSize({ width: 1000, height: 650 });
    await projectRow(current, "scratch").waitFor({ timeout: 60_000 });
    await closeMessages(current);

    // Back from Statistics and Settings by their own "Projects".
    for (const view of ["Statistics", "Settings"]) {
      await accountMenu(current, view);
      const back = current.getByRole("main").getByRole("button", { name: "Projects", exact: true });
      await back.focus();
      await current.keyboard.press("Enter");
      await current.locator("table[aria-rowcount]").waitFor();
      await expectControlFocused(current, `back from ${view}`);
      expect(await current.evaluate(() => !!document.activeElement?.closest("table"))).toBe(true);
    }

    // Publish: the scan results take the place of the form, a failure then the result take theirs.
    await gitAction(current, "site", /^Publish as private repository…/);
    const publish = current.getByRole("dialog", { name: /^Publish site to GitHub/ });
    await reach(current, publish.getByRole("button", { name: "Scan for secrets" }));
    await current.keyboard.press("Enter");
    const push = publish.getByRole("button", { name: "Create private repo & push" });
    await push.waitFor();
    await expectControlFocused(current, "the scan results");
    await host.github.script({ routes: [{ method: "POST", path: "/user/repos", status: 500, body: { message: "Server Error" }, times: 1 }] });
    await reach(current, push);
    await current.keyboard.press("Enter");
    await publish.getByRole("alert").filter({ hasText: /Server Error|could not|failed/i }).first().waitFor();
    await expectControlFocused(current, "a publish error");
    await keepScreenshot(current, "focus-kept-publish-error");
    await reach(current, push);
    await current.keyboard.press("Enter");
    await publish.getByRole("button", { name: "Done" }).waitFor();
    await expectControlFocused(current, "a publish done");
    await current.keyboard.press("Escape");
    await publish.waitFor({ state: "detached" });
    await expectControlFocused(current, "the publish dialog closed");

    // Init Git, opened from a menu entry that goes with its menu.
    await gitAction(current, "scratch", /^Initialize Git/);
    const init = current.getByRole("dialog", { name: /^Initialize / });
    await reach(current, init.getByRole("button", { name: "Initialize 1" }));
    await current.keyboard.press("Enter");
    await init.getByRole("button", { name: "Done" }).waitFor();
    await expectControlFocused(current, "the Init Git result");
    await current.keyboard.press("Escape");
    await init.waitFor({ state: "detached" });
    await expectControlFocused(current, "the Init Git dialog closed");
    await settled(current);
    await closeMessages(current);

    // A refused token.
    await accountMenu(current, "GitHub access token");
    const token = current.getByRole("dialog", { name: "GitHub access token" });
    await token.getByRole("textbox", { name: "Token" }).waitFor();
    await reach(current, token.getByRole("textbox", { name: "Token" }));
    await current.keyboard.type("not-a-token");
    await current.keyboard.press("Enter");
    await token.getByRole("alert").first().waitFor();
    await expectControlFocused(current, "a refused token");
    await current.keyboard.press("Escape");
    await token.waitFor({ state: "detached" });
    await expectControlFocused(current, "the token dialog closed");

    // A workspace no longer monitored.
    const second = join(host.root, "second");
    plainFolder(host.root, "second");
    await host.pickFolder([second]);
    await accountMenu(current, "Workspace folders");
    const workspaces = current.getByRole("dialog", { name: /workspace/i });
    await workspaces.getByRole("button", { name: "Add workspace" }).click();
    await expect.poll(() => workspaces.getByRole("button", { name: "Stop monitoring" }).count()).toBe(2);
    await reach(current, workspaces.getByRole("button", { name: "Stop monitoring" }).last());
    await current.keyboard.press("Enter");
    await expect.poll(() => workspaces.getByRole("button", { name: "Stop monitoring" }).count()).toBe(1);
    await expectControlFocused(current, "Stop monitoring");
    // The focus the page placed after Enter shows no tooltip: one Escape closes the dialog.
    await current.waitForTimeout(400); // past the tooltip's 100 ms delay
    expect(await current.getByRole("tooltip").count()).toBe(0);
    await current.keyboard.press("Escape");
    await workspaces.waitFor({ state: "detached" });

    // The resources form cancelled.
    const resources = projectRow(current, "pages").getByRole("button", { name: "Open resources for pages" });
    await resources.focus();
    await current.keyboard.press("Enter");
    await reach(current, current.getByRole("menuitem", { name: /^Manage resources/ }), "ArrowDown", 12);
    await current.keyboard.press("Enter");
    const manage = current.getByRole("dialog", { name: /resources/i });
    const add = manage.getByRole("button", { name: "Add resource" }).first();
    await reach(current, add);
    await current.keyboard.press("Enter");
    const cancel = manage.getByRole("button", { name: "Cancel" }).first();
    await reach(current, cancel);
    await current.keyboard.press("Enter");
    await expect.poll(() => manage.getByRole("textbox", { name: "Label" }).count()).toBe(0);
    await expectControlFocused(current, "the resources form cancelled");
    expect(await isFocused(add)).toBe(true);
    await keepScreenshot(current, "focus-kept-resources");
  });
});

/// Scrolling parts of `scope` (an open dialog or drawer) that are no Tab stop and hold none.
const scrollersWithoutStop = (scope: Locator) =>
  scope.evaluate((root) => {
    const stop = (element: Element) => element instanceof HTMLElement && element.tabIndex >= 0 && element.checkVisibility();
    return [root, ...root.querySelectorAll("*")]
      .filter((element) => {
        const style = getComputedStyle(element);
        const scrolls = (/auto|scroll/.test(style.overflowY) && element.scrollHeight > element.clientHeight + 1) || (/auto|scroll/.test(style.overflowX) && element.scrollWidth > element.clientWidth + 1);
        return scrolls && !stop(element) && ![...element.querySelectorAll("*")].some(stop);
      })
      .map((element) => element.outerHTML.slice(0, 120));
  });

/// Whether the last child of the region lies in its visible part.
const endInSight = (region: Locator) =>
  region.evaluate((element) => element.lastElementChild!.getBoundingClientRect().bottom <= element.getBoundingClientRect().bottom + 1);

describe("parts that scroll by themselves", () => {
  it("are Tab stops, named, scrolled by the keys: the README, the Trash and Init Git lists", { timeout: 300_000 }, async () => {
    const host = await scenario.start({});
    const paragraphs = Array.from({ length: 80 }, (_, i) => `Paragraph ${i + 1} of a long README without a single link.`).join("\n\n");
    const wideCode = `const sum = ${Array.from({ length: 60 }, (_, i) => `term${i}`).join(" + ")};`;
    gitFixture(host.buildsDir, "long-readme")
      .readme(`# Long\n\n\`\`\`\nnpm install\n\`\`\`\n\n\`\`\`\n${wideCode}\n\`\`\`\n\n${paragraphs}\n\nThe very end.\n`)
      .commit();
    for (let i = 0; i < 30; i += 1) plainFolder(host.buildsDir, `folder-with-a-longer-name-${String(i).padStart(2, "0")}`);
    const current = await scenario.open();
    await dismissTokenDialog(current);
    await current.setViewportSize({ width: 1000, height: 650 });
    await current.getByText("31 of 31").waitFor({ timeout: 60_000 });
    await settled(current);
    await closeMessages(current);

    // The drawer's README.
    await current.getByPlaceholder("Filter projects…").fill("long-readme");
    await current.getByText("1 of 31").waitFor();
    await projectRow(current, "long-readme").focus();
    await current.keyboard.press("Enter");
    const readme = current.getByRole("region", { name: "README text" });
    await readme.getByText("The very end.").waitFor();
    const drawer = current.locator("body > [role=presentation]").filter({ has: readme });
    expect(await scrollersWithoutStop(drawer)).toStrictEqual([]);
    await reach(current, readme);
    expect(await endInSight(readme)).toBe(false);
    await current.keyboard.press("End");
    await expect.poll(() => endInSight(readme)).toBe(true);
    await keepScreenshot(current, "focus-kept-readme-end");
    // Its wide code block, which scrolls sideways, is the next stop; the narrow one is none.
    const code = readme.getByRole("region", { name: "Code block" });
    expect(await code.count()).toBe(1);
    expect(await code.textContent()).toBe(`${wideCode}\n`);
    await current.keyboard.press("Tab");
    expect(await isFocused(code)).toBe(true);
    await current.keyboard.press("ArrowRight");
    await expect.poll(() => code.evaluate((block) => block.scrollLeft)).toBeGreaterThan(0);
    await current.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });

    // The bulk dialogs' lists of 30 folders.
    await current.getByPlaceholder("Filter projects…").fill("folder-with");
    await current.getByText(/^30 of \d+$/).waitFor();
    await current.getByRole("checkbox", { name: "Select all visible projects" }).click();
    const bar = current.getByRole("toolbar", { name: "Bulk actions" });
    for (const [button, dialogName] of [
      ["Initialize Git (30)", "Initialize 30 Git repositories"],
      ["Move to Trash…", /^Move 30 /],
    ] as const) {
      await bar.getByRole("button", { name: button }).click();
      const dialog = current.getByRole("dialog", { name: dialogName });
      await dialog.waitFor();
      expect(await scrollersWithoutStop(dialog), button).toStrictEqual([]);
      const list = dialog.getByRole("region", { name: "Selected projects" });
      await reach(current, list);
      // The Trash's list of 30 is longer than its box; the Init Git list may not be.
      const scrolls = await list.evaluate((element) => element.scrollHeight > element.clientHeight + 1);
      if (button === "Move to Trash…") expect(scrolls).toBe(true);
      expect(await endInSight(list)).toBe(!scrolls);
      await current.keyboard.press("End");
      await expect.poll(() => endInSight(list), { message: button }).toBe(true);
      await keepScreenshot(current, `focus-kept-list-${button.startsWith("Init") ? "init" : "trash"}`);
      await current.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    }
  });
});

describe("what shows while a scan runs", () => {
  it("row buttons waiting for the scan say so, and an activity log not loaded yet says it loads", { timeout: 180_000 }, async () => {
    const host = await scenario.start({});
    plainFolder(host.buildsDir, "able");
    plainFolder(host.buildsDir, "baker");
    await host.hold("load_project_catalog");
    const current = await scenario.open();
    await dismissTokenDialog(current);
    await projectRow(current, "baker").waitFor({ timeout: 60_000 });

    await current.getByRole("button", { name: "Activity log" }).click();
    const log = current.getByRole("dialog", { name: "Project activity history" });
    expect(await log.getByRole("status").textContent()).toBe("Loading project activity…");
    expect(await log.getByText("No project activity has been recorded.").count()).toBe(0);
    await host.release("load_project_catalog");
    await log.getByText("No project activity has been recorded.").waitFor();
    await current.keyboard.press("Escape");
    await log.waitFor({ state: "detached" });
    await settled(current);

    // A scan held: the rows' local buttons wait for it and say so.
    await host.hold("scan_builds");
    await host.emit("local-fs-changed", { generation: 99, changes: [], fullRescan: true });
    await expect.poll(() => host.held()).toStrictEqual({ scan_builds: 1 });
    for (const name of ["Move able to Trash", "Open local folder for able"]) {
      const button = projectRow(current, "able").getByRole("button", { name });
      await expect.poll(() => button.getAttribute("aria-disabled")).toBe("true");
      expect((await heard(current, button)).description, name).toBe("Wait for the workspace scan to finish");
    }
    await host.release("scan_builds");
  });
});


/// Calls of `command` the page made so far.
const callsOf = async (host: { calls(): Promise<{ name: string; arguments: unknown }[]> }, command: string) =>
  (await host.calls()).filter((call) => call.name === command);

/// What the polite announcer says now.
const announced = (current: Page) => current.evaluate(() => document.querySelector("[data-announcer]")?.textContent ?? "");

/// A scenario's page at 1000x650 on plain folders of these names, settled, without messages.
async function smallWindowWith(...folders: string[]) {
  const host = await scenario.start({});
  for (const folder of folders) plainFolder(host.buildsDir, folder);
  const current = await scenario.open();
  await dismissTokenDialog(current);
  await current.setViewportSize({ width: 1000, height: 650 });
  await projectRow(current, folders[0]).waitFor({ timeout: 60_000 });
  await settled(current);
  await closeMessages(current);
  return { host, current };
}

describe("no typed key lost to a rescan", () => {
  it("keeps the drawer's protection reason editable through a held rescan, and its save says why it waits", { timeout: 180_000 }, async () => {
    const { host, current } = await smallWindowWith("able", "baker");

    // Enter on a row: the drawer's first control holds the focus, drawn.
    await projectRow(current, "able").focus();
    await current.keyboard.press("Enter");
    const drawer = current.getByRole("dialog", { name: "Project details" });
    await drawer.waitFor();
    await expect.poll(() => focusDrawn(current), { message: "Enter on a row" }).toBe("drawn");
    expect(await isFocused(drawer.getByRole("button", { name: "Close project details" }))).toBe(true);

    const box = drawer.getByRole("checkbox", { name: "Protect local Trash and GitHub deletion" });
    const reason = drawer.getByRole("textbox", { name: "Optional reason" });
    const save = drawer.getByRole("button", { name: "Save protection" });
    await reach(current, box);
    await current.keyboard.press("Space");
    await current.keyboard.press("Tab");
    expect(await isFocused(reason)).toBe(true);
    await current.keyboard.type("abc");

    // A full rescan starts and is held: the field under the focus takes every key.
    await host.hold("scan_builds");
    await host.emit("local-fs-changed", { generation: 99, changes: [], fullRescan: true });
    await expect.poll(() => host.held()).toStrictEqual({ scan_builds: 1 });
    await expect.poll(() => save.getAttribute("aria-disabled")).toBe("true");
    await current.keyboard.type("DEF");
    expect(await reason.inputValue()).toBe("abcDEF");
    expect(await isFocused(reason)).toBe(true);
    expect(await reason.getAttribute("aria-disabled")).toBeNull();
    expect(await reason.getAttribute("readonly")).toBeNull();
    await keepScreenshot(current, "focus-kept-typing-held-rescan-1000x650");
    // The save waits, and says why as soon as it has the focus.
    await current.keyboard.press("Tab");
    expect(await isFocused(save)).toBe(true);
    expect(await focusedReason(current)).toStrictEqual({ disabled: "true", reason: "Wait for the workspace scan to finish" });
    await current.keyboard.press("Enter");
    expect(await callsOf(host, "set_project_protection")).toStrictEqual([]);

    // The scan ends: the draft is saved whole.
    expect(await host.release("scan_builds")).toBe(1);
    await expect.poll(() => save.getAttribute("aria-disabled")).toBeNull();
    await current.keyboard.press("Enter");
    await drawer.getByText("Protected", { exact: true }).waitFor();
    const [saved] = await callsOf(host, "set_project_protection");
    expect(JSON.stringify(saved.arguments)).toContain('"reason":"abcDEF"');
    await expect.poll(() => save.getAttribute("aria-disabled")).toBeNull();
    expect(await isFocused(save)).toBe(true);

    // A rescan that starts under the focused save: it says why at once, shown and announced.
    await host.hold("scan_builds");
    await host.emit("local-fs-changed", { generation: 100, changes: [], fullRescan: true });
    await expect.poll(() => save.getAttribute("aria-disabled")).toBe("true");
    expect(await focusedReason(current)).toStrictEqual({ disabled: "true", reason: "Wait for the workspace scan to finish" });
    await expect.poll(() => announced(current)).toBe("Wait for the workspace scan to finish");
    await keepScreenshot(current, "focus-kept-save-waits-1000x650");
    await host.release("scan_builds");
    await expect.poll(() => save.getAttribute("aria-disabled")).toBeNull();
    // Escape gives the focus back to the row that opened the drawer.
    await current.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });
    await expect.poll(() => isFocused(projectRow(current, "able"))).toBe(true);
  });
});

describe("the focus drawn in what a key opens", () => {
  it("puts it on the first control of the columns and filters popovers and the account menu, and the arrows move at once", { timeout: 180_000 }, async () => {
    const { current } = await smallWindowWith("able");

    const columns = current.getByRole("button", { name: "Customize table columns" });
    await columns.focus();
    await current.keyboard.press("Enter");
    await current.getByText("Table layout").waitFor();
    await expect.poll(() => focusDrawn(current), { message: "Enter on the columns button" }).toBe("drawn");
    expect(await isFocused(current.getByRole("button", { name: "Compact" }))).toBe(true);
    await current.keyboard.press("ArrowDown");
    expect(await isFocused(current.getByRole("checkbox", { name: "Hide Details column" }))).toBe(true);
    expect(await focusDrawn(current)).toBe("drawn");
    await current.keyboard.press("ArrowDown");
    expect(await current.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toMatch(/^(Hide|Show) .* column$/);
    await keepScreenshot(current, "focus-drawn-columns-1000x650");
    await escapeTooltip(current);
    await current.keyboard.press("Escape");
    await expect.poll(() => isFocused(columns)).toBe(true);

    const filters = current.getByRole("button", { name: "Filters" });
    await filters.focus();
    await current.keyboard.press("Enter");
    const categories = current.getByRole("combobox", { name: "Categories" });
    await categories.waitFor();
    await expect.poll(() => focusDrawn(current), { message: "Enter on the filters button" }).toBe("drawn");
    expect(await isFocused(categories)).toBe(true);
    await current.keyboard.press("ArrowDown");
    const option = current.getByRole("option", { name: /^Uncategorized/ });
    await expect.poll(() => isFocused(option)).toBe(true);
    await keepScreenshot(current, "focus-drawn-filters-1000x650");
    await current.keyboard.press("Escape");
    await expect.poll(() => isFocused(categories)).toBe(true);
    await current.keyboard.press("Escape");
    await expect.poll(() => isFocused(filters)).toBe(true);

    // A menu: its first entry, drawn, and the arrows go on from it.
    const account = current.getByRole("button", { name: "Open account menu" });
    await account.focus();
    await current.keyboard.press("Enter");
    const entries = current.getByRole("menuitem");
    await entries.first().waitFor();
    await expect.poll(() => focusDrawn(current), { message: "Enter on the account menu" }).toBe("drawn");
    expect(await isFocused(entries.first())).toBe(true);
    await current.keyboard.press("ArrowDown");
    expect(await isFocused(entries.nth(1))).toBe(true);
    expect(await focusDrawn(current)).toBe("drawn");
    await current.keyboard.press("Escape");
    await expect.poll(() => isFocused(account)).toBe(true);
  });
});
