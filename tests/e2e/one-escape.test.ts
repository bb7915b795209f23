// One Escape closes what one key opened: the focus the page places as a drawer or dialog opens or
// closes shows no tooltip, while a tooltip the user calls up by moving the focus still takes the
// first Escape.
import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import { expectAccessible, keepScreenshot, openPage } from "./browser";
import { plainFolder } from "./fixtures";
import { closeMessages, projectRow, screenScenarios, settled, signedInAccount } from "./screen";

const scenario = screenScenarios();

/// The projects view on a page whose clock the scenario moves, so a tooltip's delay is passed
/// without waiting.
async function openWithClock(): Promise<Page> {
  const current = await openPage(scenario.browser, scenario.host!.url, { clock: Date.now() });
  scenario.page = current;
  await current.setViewportSize({ width: 1280, height: 800 });
  await settled(current);
  await current.getByRole("button", { name: /^Filters/ }).waitFor();
  await closeMessages(current);
  return current;
}

const focusedLabel = (current: Page) => current.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? null);

/// Past every tooltip's delay: what shows by now stays.
const pastDelay = (current: Page) => current.clock.runFor(1_000);

it("closes a drawer opened with Enter with one Escape, and a tooltip called up by Tab first", async () => {
  await scenario.start(signedInAccount([{ name: "remote-only" }]));
  const current = await openWithClock();
  const row = projectRow(current, "remote-only");
  await row.getByRole("button", { name: "Open details for remote-only" }).focus();
  await current.keyboard.press("Enter");
  const drawer = current.getByRole("region", { name: "Details of remote-only" });
  await drawer.waitFor();
  await expect.poll(() => focusedLabel(current)).toBe("Close project details");
  await pastDelay(current);
  expect(await current.getByRole("tooltip").count()).toBe(0);
  await keepScreenshot(current, "one-escape-drawer-opened");
  await current.keyboard.press("Escape");
  await drawer.waitFor({ state: "detached" });

  // Opened again, Tab and Shift+Tab bring the focus back to the close button: the user moved it
  // there, so its tooltip shows and takes the first Escape.
  await row.getByRole("button", { name: "Open details for remote-only" }).focus();
  await current.keyboard.press("Enter");
  await expect.poll(() => focusedLabel(current)).toBe("Close project details");
  await current.keyboard.press("Tab");
  await current.keyboard.press("Shift+Tab");
  await expect.poll(() => focusedLabel(current)).toBe("Close project details");
  await pastDelay(current);
  const tooltip = current.getByRole("tooltip", { name: "Close project details" });
  await tooltip.waitFor();
  await current.clock.resume();
  await expectAccessible(current);
  await current.keyboard.press("Escape");
  await tooltip.waitFor({ state: "detached" });
  expect(await drawer.isVisible()).toBe(true);
  await current.keyboard.press("Escape");
  await drawer.waitFor({ state: "detached" });
});

it("gives the focus back to a dialog's opener without its tooltip, so the drawer under it closes with the next Escape", async () => {
  const host = await scenario.start(signedInAccount([]));
  plainFolder(host.buildsDir, "notes");
  const current = await openWithClock();
  const row = projectRow(current, "notes");

  // A row's Trash button: Enter opens the confirmation, Escape closes it, and the button that has
  // the focus back shows nothing.
  const trash = row.getByRole("button", { name: "Move notes to Trash" });
  await trash.focus();
  await current.keyboard.press("Enter");
  const confirmation = current.getByRole("dialog", { name: "Move notes to Trash?" });
  await confirmation.waitFor();
  await current.keyboard.press("Escape");
  await confirmation.waitFor({ state: "detached" });
  await expect.poll(() => trash.evaluate((element) => element === document.activeElement)).toBe(true);
  await pastDelay(current);
  expect(await current.getByRole("tooltip").count()).toBe(0);

  // The drawer's Initialize Git opens its dialog over the drawer; Escape closes the dialog, and the
  // next Escape the drawer.
  await row.getByRole("button", { name: "Open details for notes" }).focus();
  await current.keyboard.press("Enter");
  const drawer = current.getByRole("region", { name: "Details of notes" });
  await drawer.waitFor();
  const initialize = drawer.getByRole("button", { name: "Initialize Git" });
  await initialize.focus();
  await current.keyboard.press("Enter");
  const dialog = current.getByRole("dialog", { name: "Initialize builds/notes" });
  await dialog.waitFor();
  await pastDelay(current);
  expect(await current.getByRole("tooltip").count()).toBe(0);
  await current.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await expect.poll(() => initialize.evaluate((element) => element === document.activeElement)).toBe(true);
  await pastDelay(current);
  expect(await current.getByRole("tooltip").count()).toBe(0);
  await keepScreenshot(current, "one-escape-back-in-drawer");
  await current.keyboard.press("Escape");
  await drawer.waitFor({ state: "detached" });
});
