// The page's toolkit controls by keyboard, as the table's own: each tooltip is its control's
// description; a control disabled for a reason stays a Tab (or arrow) stop and says the reason;
// menu buttons tell whether their menu is open; Escape on a dialog or menu gives the focus back to
// what opened it; the first-start choice leaves the focus on the table; the drawer's Copy path
// keeps the focus and confirms; the organization dialog keeps its place across its tabs.
import { describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { expectAccessible, keepScreenshot } from "./browser";
import { gitFixture, plainFolder } from "./fixtures";
import { escapeTooltip, focusedName, focusedReason, heard } from "./keyboard";
import { projectRow, screenScenarios } from "./screen";

const scenario = screenScenarios();

const mainControlFocused = (current: Page) =>
  current.evaluate(() => {
    const active = document.activeElement;
    return !!active && (!!active.closest("table[aria-rowcount]") || active.getAttribute("placeholder") === "Filter projects…");
  });

/// Opens a first start in local mode: the token dialog comes by itself and "Continue locally" is
/// chosen from the keyboard.
async function firstStartLocally(width: number, height: number): Promise<Page> {
  const host = await scenario.start({});
  for (let i = 0; i < 3; i += 1) gitFixture(host.buildsDir, `work-${i}`).commit().dirty();
  plainFolder(host.buildsDir, "scratch");
  plainFolder(host.buildsDir, "notes");
  const current = await scenario.open();
  await current.setViewportSize({ width, height });
  const dialog = current.getByRole("dialog", { name: "GitHub access token" });
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "Continue locally" }).focus();
  await current.keyboard.press("Enter");
  await dialog.waitFor({ state: "detached" });
  await current.getByRole("button", { name: /^Filters/ }).waitFor();
  return current;
}

describe("local mode by keyboard", () => {
  for (const [width, height] of [
    [1000, 650],
    [1280, 800],
  ]) {
    it(`reaches every toolbar control and its reason at ${width}x${height}`, { timeout: 180_000 }, async () => {
      const current = await firstStartLocally(width, height);
      // The first-start choice leaves the focus on the page's main control, not the body.
      await expect.poll(() => mainControlFocused(current)).toBe(true);
      await projectRow(current, "scratch").waitFor();

      // Tooltips are the controls' descriptions.
      for (const [name, description] of [
        ["Save new view", "Save the current filters, sorting, and layout as a new view"],
        ["Customize table columns", "Customize columns and row density"],
        ["Open account menu", "Account and settings"],
        ["Activity log", "View completed project actions. This is history, not a pending-work queue."],
      ]) {
        const control = await heard(current, current.getByRole("button", { name, exact: true }));
        // The toolkit's button with a start icon begins its name with a zero-width space.
        expect({ ...control, name: control.name.replace(/^\u200b\s*/, "") }).toStrictEqual({ name, description });
      }
      const setup = current.getByRole("group").getByRole("button", { name: /^Needs setup/ });
      expect((await heard(current, setup)).description).toBe("No Git, no origin, or an unborn repository");

      // From the search field, Tab reaches each saved-view button, the disabled ones included, and
      // each says why it is disabled.
      await current.getByPlaceholder("Filter projects…").focus();
      const reasons = new Map<string, { disabled: string | null; reason: string }>();
      for (let i = 0; i < 30 && reasons.size < 4; i += 1) {
        await current.keyboard.press("Tab");
        const name = await focusedName(current);
        if (["Update selected saved view", "Set default view", "Delete selected saved view", "Save new view"].includes(name))
          reasons.set(name, await focusedReason(current));
      }
      expect(Object.fromEntries(reasons)).toStrictEqual({
        "Save new view": { disabled: null, reason: "Save the current filters, sorting, and layout as a new view" },
        "Update selected saved view": { disabled: "true", reason: "Select a saved view to update it" },
        "Set default view": { disabled: "true", reason: "Select a saved view to make it the default" },
        "Delete selected saved view": { disabled: "true", reason: "Select a saved view to delete it" },
      });
      await keepScreenshot(current, `controls-disabled-reason-${width}x${height}`);
      // Enter on a disabled one does nothing.
      await current.getByRole("button", { name: "Delete selected saved view" }).focus();
      await current.keyboard.press("Enter");
      expect(await focusedName(current)).toBe("Delete selected saved view");

      // The Action Center is one stop; the arrows reach an empty queue, which says what it holds.
      await setup.focus();
      let empty: { disabled: string | null; reason: string } | null = null;
      for (let i = 0; i < 8 && !empty; i += 1) {
        await current.keyboard.press("ArrowRight");
        const reason = await focusedReason(current);
        if (reason.disabled === "true") empty = reason;
      }
      expect(empty).not.toBeNull();
      expect((await focusedName(current)).endsWith("0")).toBe(true);
      await keepScreenshot(current, `controls-empty-queue-${width}x${height}`);
      await expectAccessible(current);

      // Publishing in bulk without a GitHub account says why it is unavailable.
      await projectRow(current, "scratch").getByRole("checkbox").check();
      const publish = current.getByRole("toolbar", { name: "Bulk actions" }).getByRole("button", { name: /^Publish private/ });
      // Reached by keyboard, as only keyboard focus shows a tooltip.
      await publish.focus();
      await current.keyboard.press("Shift+Tab");
      await current.keyboard.press("Tab");
      expect(await focusedReason(current)).toStrictEqual({ disabled: "true", reason: "Connect GitHub to publish projects" });
      expect(await publish.evaluate((element) => element === document.activeElement)).toBe(true);
      await keepScreenshot(current, `controls-publish-reason-${width}x${height}`);
      await expectAccessible(current);
    });
  }

  it("reaches each disabled control in dialogs, popovers, menus and the drawer, which says why and does nothing", { timeout: 180_000 }, async () => {
    const current = await firstStartLocally(1000, 650);
    await projectRow(current, "scratch").waitFor();
    const opened = (name: string) => current.getByRole("button", { name, exact: true });
    const press = async (...keys: string[]) => {
      for (const key of keys) await current.keyboard.press(key);
    };
    /// Opens what holds the control and answers the control and how many Escapes close it again.
    type Place = (current: Page) => Promise<{ control: Locator; escapes: number; arrows?: string[] }>;
    const places: [string, Place, string][] = [
      [
        "a Git actions menu's publish entry",
        async () => {
          await projectRow(current, "scratch").getByRole("button", { name: "Git actions for scratch" }).focus();
          await press("Enter");
          const menu = current.getByRole("menu");
          // Opened by the keyboard on its first entry; the arrows go on to the unavailable ones.
          return { control: menu.getByRole("menuitem", { name: /^Publish as private repository…/ }), escapes: 1, arrows: ["ArrowDown"] };
        },
        "Connect GitHub to publish projects",
      ],
      [
        "the filters' Clear filters",
        async () => {
          await opened("Filters").focus();
          await press("Enter");
          return { control: current.getByRole("button", { name: "Clear filters" }), escapes: 1 };
        },
        "No filters are selected",
      ],
      ...(
        [
          ["Move up", "first", "Already first in the list"],
          ["Move down", "last", "Already last in the list"],
        ] as const
      ).map(([name, end, reason]): [string, Place, string] => [
        `the organization dialog's ${name} on its ${end} entry`,
        async () => {
          await opened("Filters").click();
          await current.getByRole("button", { name: "Manage labels" }).click();
          // The rest is by keyboard: the pointer leaves the dialog's buttons, which it would hover.
          await current.mouse.move(0, 0);
          const moves = current.getByRole("dialog", { name: "Manage project organization" }).getByRole("button", { name });
          return { control: end === "first" ? moves.first() : moves.last(), escapes: 1 };
        },
        reason,
      ]),
      [
        "the workspace dialog's Stop monitoring on its only folder",
        async () => {
          await opened("Open account menu").focus();
          await press("Enter");
          await current.getByRole("menuitem", { name: "Workspace folders" }).click();
          return { control: current.getByRole("dialog", { name: "Workspace folders" }).getByRole("button", { name: "Stop monitoring" }), escapes: 1 };
        },
        "At least one workspace is required",
      ],
      [
        "the column panel's Move left on its first column",
        async () => {
          await opened("Customize table columns").focus();
          await press("Enter");
          return { control: current.getByRole("button", { name: /^Move .* column left$/ }).first(), escapes: 1 };
        },
        "Details is already the first column",
      ],
      [
        "the save-view dialog's Save view before a name is typed",
        async () => {
          await opened("Save new view").focus();
          await press("Enter");
          return { control: current.getByRole("dialog", { name: "Save current view" }).getByRole("button", { name: "Save view" }), escapes: 1 };
        },
        "Type a name for the view",
      ],
      [
        "the drawer's Publish private",
        async () => {
          await projectRow(current, "scratch").getByRole("button", { name: "Open details for scratch" }).click();
          const drawer = current.getByRole("region", { name: "Details of scratch" });
          return { control: drawer.getByRole("button", { name: "Publish private" }), escapes: 1 };
        },
        "Connect GitHub to publish projects",
      ],
    ];
    for (const [label, place, reason] of places) {
      const { control, escapes, arrows } = await place(current);
      await control.waitFor();
      if (arrows) await press(...arrows);
      else {
        // Reached by Tab, as only keyboard focus shows a tooltip.
        await control.focus();
        await press("Shift+Tab", "Tab");
      }
      expect(await focusedReason(current), label).toStrictEqual({ disabled: "true", reason });
      expect(await control.evaluate((element) => element === document.activeElement), label).toBe(true);
      // The popup's entrance over, as the contrast check reads its colours.
      await current.waitForFunction(() =>
        document.getAnimations().every((animation) => animation.playState !== "running" || animation.effect?.getTiming().iterations === Infinity),
      );
      await keepScreenshot(current, `controls-reason-${label.replace(/\W+/g, "-")}`);
      await expectAccessible(current);
      // Enter does nothing: the focus stays, no dialog opens in its place.
      await press("Enter");
      expect(await control.evaluate((element) => element === document.activeElement), label).toBe(true);
      // Its reason's tooltip first, then what holds it.
      await escapeTooltip(current);
      await press(...Array<string>(escapes).fill("Escape"));
      await control.waitFor({ state: "detached" });
    }

    // With no row left to tick, the arrows still reach the header's select-all box from the table's
    // Tab stop, its first sort label.
    await current.getByPlaceholder("Filter projects…").fill("matches nothing");
    await current.getByText("No projects match the filters.").waitFor();
    await opened("Activity log").focus();
    await press("Tab");
    expect(await focusedName(current)).toBe("Project");
    await press("Home");
    expect(await focusedName(current)).toBe("Select all visible projects");
    expect(await focusedReason(current)).toStrictEqual({ disabled: "true", reason: "No projects to select" });
    await press("Space");
    expect(await current.getByRole("checkbox", { name: "Select all visible projects" }).isChecked()).toBe(false);
  });

  it("returns the focus to what opened each dialog and menu, and keeps the organization dialog in place", { timeout: 180_000 }, async () => {
    const current = await firstStartLocally(1280, 800);
    await projectRow(current, "scratch").waitFor();

    const menuButtons: [string, Locator][] = [
      ["Open account menu", current.getByRole("menu")],
      ["Customize table columns", current.getByText("Table layout")],
      ["Filters", current.getByRole("button", { name: "Manage labels" })],
      ["Save new view", current.getByRole("dialog", { name: "Save current view" })],
      ["Activity log", current.getByRole("dialog")],
    ];
    for (const [name, popup] of menuButtons) {
      // Held as an element: while its popup is open, the rest of the page is hidden from the roles.
      const opener = (await current.getByRole("button", { name, exact: true }).elementHandle())!;
      await opener.focus();
      const expands = (await opener.getAttribute("aria-expanded")) !== null;
      if (expands) expect(await opener.getAttribute("aria-expanded")).toBe("false");
      await current.keyboard.press("Enter");
      await popup.waitFor();
      if (expands) expect(await opener.getAttribute("aria-expanded")).toBe("true");
      await current.keyboard.press("Escape");
      await popup.waitFor({ state: "hidden" });
      await expect.poll(() => focusedName(current), { message: `the focus after Escape on what ${name} opened` }).toBe(name);
      if (expands) expect(await opener.getAttribute("aria-expanded")).toBe("false");
    }

    // A dialog opened from a menu entry, which is gone once the dialog closes: the focus goes back
    // to the menu's button.
    await current.getByRole("button", { name: "Open account menu" }).focus();
    await current.keyboard.press("Enter");
    await current.getByRole("menuitem", { name: "Workspace folders" }).focus();
    await current.keyboard.press("Enter");
    const workspaces = current.getByRole("dialog", { name: "Workspace folders" });
    await workspaces.waitFor();
    await current.keyboard.press("Escape");
    await workspaces.waitFor({ state: "detached" });
    await expect.poll(() => focusedName(current)).toBe("Open account menu");

    // The organization dialog: its box does not move between tabs.
    await current.getByRole("button", { name: "Filters", exact: true }).click();
    await current.getByRole("button", { name: "Manage labels" }).click();
    const manager = current.getByRole("dialog", { name: "Manage project organization" });
    await manager.waitFor();
    const boxes: string[] = [];
    for (const tab of await manager.getByRole("tab").all()) {
      await tab.focus();
      await current.keyboard.press("Enter");
      await expect.poll(() => tab.getAttribute("aria-selected")).toBe("true");
      const box = await manager.boundingBox();
      boxes.push(JSON.stringify(box && [Math.round(box.x), Math.round(box.y), Math.round(box.width), Math.round(box.height)]));
    }
    expect(boxes.length).toBeGreaterThan(2);
    expect(new Set(boxes).size).toBe(1);
    await keepScreenshot(current, "controls-organization-tabs-1280x800");
    await expectAccessible(current);
    await current.keyboard.press("Escape");
    await manager.waitFor({ state: "detached" });
    // Its opener, the popover's entry, went with the popover: the focus is back on the button that
    // opened the popover.
    await expect.poll(() => focusedName(current)).toBe("Filters");
  });

  it("keeps the focus on the drawer's Copy path and confirms the copy", { timeout: 120_000 }, async () => {
    const current = await firstStartLocally(1000, 650);
    await projectRow(current, "scratch").getByRole("button", { name: "Open details for scratch" }).click();
    const drawer = current.getByRole("region", { name: "Details of scratch" });
    await drawer.waitFor();
    const copy = drawer.getByRole("button", { name: "Copy path" });
    await copy.focus();
    await current.keyboard.press("Enter");
    await drawer.getByText("Copied", { exact: true }).waitFor();
    expect(await copy.evaluate((element) => element === document.activeElement)).toBe(true);
    expect(await current.evaluate(() => navigator.clipboard.readText())).toBe(`${scenario.host!.buildsDir}/scratch`);
    await keepScreenshot(current, "controls-copy-path-1000x650");
    await expectAccessible(current);
    // Escape closes the drawer and gives the focus back to the row's button that opened it.
    await current.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });
    await expect.poll(() => focusedName(current)).toBe("Open details for scratch");
  });
});
