// Dialog buttons that cannot act yet, walked by keyboard at the smallest window: Tab reaches each,
// Chromium's accessibility tree describes it with the reason, Enter or Space on it and Enter in the
// dialog's field do nothing, and once the field is filled the same keys act. The token dialog on a
// first start (with its save held, to see the wait), the Trash's type-to-confirm and the publish
// dialog.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { expectAccessible, keepScreenshot } from "./browser";
import { gitFixture, plainFolder } from "./fixtures";
import { focusedReason, heard, reach } from "./keyboard";
import { closeMessages, projectRow, screenScenarios, settled } from "./screen";

const scenario = screenScenarios();

const isFocused = (target: Locator) => target.evaluate((element) => element === document.activeElement);

/// How many calls of `command` the page made so far.
const callsOf = async (command: string) => (await scenario.host!.calls()).filter((call) => call.name === command).length;

/// After Enter in the dialog's field: `control`, reached by Tab, is unavailable and says `reason`
/// through its tooltip and the tree; neither that Enter nor Enter and Space on `control` closed
/// `dialog` or called `command`, and the focus stays on `control`.
async function saysAndRefuses(current: Page, dialog: Locator, control: Locator, reason: string, command: string, label: string) {
  expect(await dialog.isVisible(), `${label}: the dialog after Enter in its field`).toBe(true);
  await reach(current, control);
  expect(await focusedReason(current), label).toStrictEqual({ disabled: "true", reason });
  expect((await heard(current, control)).description, label).toBe(reason);
  for (const key of ["Enter", "Space"]) {
    await current.keyboard.press(key);
    expect(await isFocused(control), `${label}: the focus after ${key}`).toBe(true);
  }
  expect(await dialog.isVisible(), label).toBe(true);
  expect(await callsOf(command), label).toBe(0);
}

describe("unavailable dialog buttons by keyboard", () => {
  it("say why in the token, Trash and publish dialogs, ignore Enter and Space until the field is filled, then act", { timeout: 180_000 }, async () => {
    const host = await scenario.start({ github: { login: "octocat", tokens: ["tok"], repositories: [] } });
    plainFolder(host.buildsDir, "scratch");
    gitFixture(host.buildsDir, "site").readme();
    const current = await scenario.open();
    await current.setViewportSize({ width: 1000, height: 650 });

    // The token dialog of a first start: its field has the focus.
    const token = current.getByRole("dialog", { name: "GitHub access token" });
    const tokenField = token.getByRole("textbox", { name: "Token" });
    const save = token.getByRole("button", { name: "Save" });
    await token.waitFor();
    await expect.poll(() => isFocused(tokenField)).toBe(true);
    await current.keyboard.press("Enter");
    await saysAndRefuses(current, token, save, "Enter a token first", "save_github_token", "the token's Save");
    await reach(current, tokenField, "Shift+Tab");
    await current.keyboard.type("tok");
    // While the save runs, the buttons say to wait and Enter on them does nothing.
    await host.hold("save_github_token");
    await reach(current, save);
    expect(await save.getAttribute("aria-disabled")).toBeNull();
    await current.keyboard.press("Enter");
    await expect.poll(() => host.held()).toStrictEqual({ save_github_token: 1 });
    await expect.poll(async () => (await heard(current, save)).description).toBe("Wait for the save to finish");
    const local = token.getByRole("button", { name: "Continue locally" });
    await reach(current, local, "Shift+Tab");
    expect(await focusedReason(current)).toStrictEqual({ disabled: "true", reason: "Wait for the save to finish" });
    await current.keyboard.press("Enter");
    expect(await token.isVisible()).toBe(true);
    expect(await host.release("save_github_token")).toBe(1);
    await token.waitFor({ state: "detached" });
    await settled(current);
    await closeMessages(current);

    // The Trash's type-to-confirm, opened from the row's button.
    const trash = projectRow(current, "scratch").getByRole("button", { name: "Move scratch to Trash" });
    await expect.poll(() => trash.isEnabled(), { timeout: 30_000 }).toBe(true);
    await trash.focus();
    await current.keyboard.press("Enter");
    const confirmDialog = current.getByRole("dialog", { name: "Move scratch to Trash?" });
    const phrase = confirmDialog.getByRole("textbox", { name: "Type scratch to confirm" });
    const move = confirmDialog.getByRole("button", { name: "Move to Trash" });
    await expect.poll(() => isFocused(phrase)).toBe(true);
    await current.keyboard.type("scratc");
    await current.keyboard.press("Enter");
    await saysAndRefuses(current, confirmDialog, move, "Type scratch to confirm", "trash_local_project", "Move to Trash");
    await keepScreenshot(current, "dialog-reasons-trash-1000x650");
    await expectAccessible(current);
    expect(existsSync(join(host.buildsDir, "scratch"))).toBe(true);
    await reach(current, phrase, "Shift+Tab");
    await current.keyboard.press("End");
    await current.keyboard.type("h");
    await reach(current, move);
    expect(await move.getAttribute("aria-disabled")).toBeNull();
    await current.keyboard.press("Enter");
    await confirmDialog.waitFor({ state: "detached" });
    await expect.poll(() => existsSync(join(host.buildsDir, "scratch"))).toBe(false);

    // The publish dialog, opened from the row's Git actions menu, with its name emptied.
    const actions = projectRow(current, "site").getByRole("button", { name: "Git actions for site" });
    await expect.poll(() => actions.isEnabled(), { timeout: 30_000 }).toBe(true);
    await actions.focus();
    await current.keyboard.press("Enter");
    const entry = current.getByRole("menuitem", { name: /^Publish as private repository…/ });
    await reach(current, entry, "ArrowDown");
    await current.keyboard.press("Enter");
    const publish = current.getByRole("dialog", { name: /^Publish site to GitHub/ });
    const name = publish.getByRole("textbox", { name: "Repository name" });
    const scan = publish.getByRole("button", { name: "Scan for secrets" });
    await expect.poll(() => isFocused(name)).toBe(true);
    await current.keyboard.press("Control+A");
    await current.keyboard.press("Backspace");
    await current.keyboard.press("Enter");
    await saysAndRefuses(current, publish, scan, "Enter a repository name first", "scan_publish", "Scan for secrets");
    await keepScreenshot(current, "dialog-reasons-publish-1000x650");
    await reach(current, name, "Shift+Tab");
    await current.keyboard.type("site-pages");
    await reach(current, scan);
    expect(await scan.getAttribute("aria-disabled")).toBeNull();
    await current.keyboard.press("Enter");
    await publish.getByRole("button", { name: "Create private repo & push" }).waitFor();
    expect(await callsOf("scan_publish")).toBe(1);
    await current.keyboard.press("Escape");
    await publish.waitFor({ state: "detached" });
  });
});
