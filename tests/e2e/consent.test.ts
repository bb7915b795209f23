// The confirmations of what cannot be undone: each opening asks afresh (an empty box and a
// disabled button, however the last one was closed), each names whole what it destroys (every
// chip readable, two names that differ only at their ends told apart, the phrase to type inside
// the dialog), and End reaches the last chip of a long list in one press.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { expectAccessible, keepScreenshot } from "./browser";
import { plainFolder } from "./fixtures";
import { closeMessages, projectRow, screenScenarios, settled, signedInAccount, visibleCount } from "./screen";

const scenario = screenScenarios();

/// Names of 230 characters with no place to break, that differ only at their ends.
const LONG = "Quarterly".repeat(24);
const KEEP = `${LONG}-KEEP-this-one`;
const DROP = `${LONG}-TRASH-this-one`;
/// Repository names go up to 100 characters.
const REPO = "Archive".repeat(13);
const REPO_KEEP = `${REPO}-keep`;
const REPO_DROP = `${REPO}-drop`;

async function openWith(rows: number): Promise<Page> {
  const current = await scenario.openProjects();
  await current.setViewportSize({ width: 1000, height: 650 });
  await expect.poll(() => visibleCount(current), { timeout: 60_000 }).toBe(`${rows} of ${rows}`);
  await settled(current);
  await closeMessages(current);
  return current;
}

/// Selects exactly the rows named `names`.
async function select(current: Page, names: string[]) {
  const all = current.getByRole("checkbox", { name: "Select all visible projects" });
  await all.check();
  await all.uncheck();
  for (const name of names) await projectRow(current, name).getByRole("checkbox", { name: `Select ${name}` }).check();
  await current.getByRole("toolbar", { name: "Bulk actions" }).getByText(`${names.length} selected`).waitFor();
}

/// Closes `dialog` as a user backs out: its Cancel button, Escape, or a click beside it.
async function backOut(current: Page, dialog: Locator, how: string) {
  if (how === "Cancel") await dialog.getByRole("button", { name: "Cancel" }).click();
  else if (how === "Escape") await current.keyboard.press("Escape");
  else await current.mouse.click(5, 5);
  await dialog.waitFor({ state: "detached" });
}

it("asks afresh each time Delete from GitHub and Move to Trash open, however they were closed", { timeout: 120_000 }, async () => {
  const host = await scenario.start(signedInAccount([{ name: "keep-one" }, { name: "keep-two" }, { name: "keep-three" }]));
  for (const folder of ["draft-a", "draft-b"]) plainFolder(host.buildsDir, folder);
  const current = await openWith(5);
  const bar = current.getByRole("toolbar", { name: "Bulk actions" });

  for (const { rows, button, title, field, confirm } of [
    { rows: ["keep-one", "keep-two", "keep-three"], button: "Delete from GitHub…", title: "Delete 3 repositories from GitHub?", field: "Type delete 3 to confirm", confirm: "Delete from GitHub" },
    { rows: ["draft-a", "draft-b"], button: "Move to Trash…", title: "Move 2 local projects to Trash?", field: "Type trash 2 to confirm", confirm: "Move to Trash" },
  ]) {
    await select(current, rows);
    const dialog = current.getByRole("dialog", { name: title });
    const box = dialog.getByRole("textbox", { name: field });
    let closed = "nothing";
    for (const how of ["Cancel", "Escape", "a click beside the dialog"]) {
      await bar.getByRole("button", { name: button }).click();
      await box.waitFor();
      expect(await box.inputValue(), `${title} after ${closed}`).toBe("");
      expect(await dialog.getByRole("button", { name: confirm }).getAttribute("aria-disabled"), `${title} after ${closed}`).toBe("true");
      closed = how;
      await box.pressSequentially(field.replace(/^Type (.*) to confirm$/, "$1"));
      expect(await dialog.getByRole("button", { name: confirm }).getAttribute("aria-disabled")).toBeNull();
      await backOut(current, dialog, how);
    }
    // Opened once more, Enter in the box does nothing: the consent went with the close.
    await bar.getByRole("button", { name: button }).click();
    await box.waitFor();
    expect(await box.inputValue(), `${title} after ${closed}`).toBe("");
    await box.press("Enter");
    expect(await dialog.isVisible()).toBe(true);
    await keepScreenshot(current, `consent-afresh-${confirm.replace(/\W+/g, "-")}`);
    await expectAccessible(current);
    await current.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  }
  expect((await host.github.requests()).filter((request) => request.method === "DELETE")).toStrictEqual([]);
  expect((await host.calls()).filter((call) => call.name === "trash_local_project")).toStrictEqual([]);
  expect(["draft-a", "draft-b"].every((folder) => existsSync(join(host.buildsDir, folder)))).toBe(true);
});

/// What of `texts` is cut or runs past the right edge of `dialog`: each is drawn whole inside it.
async function notWhole(dialog: Locator, texts: Locator): Promise<string[]> {
  const edge = await dialog.evaluate((element) => element.getBoundingClientRect().right);
  return texts.evaluateAll(
    (elements, edge) =>
      elements
        .filter((element) => element.scrollWidth > element.clientWidth + 1 || element.getBoundingClientRect().right > edge + 0.5)
        .map((element) => (element as HTMLElement).innerText.slice(-20)),
    edge,
  );
}

it("names whole what Move to Trash, Delete from GitHub and Initialize Git act on", { timeout: 120_000 }, async () => {
  const host = await scenario.start(signedInAccount([{ name: REPO_KEEP }, { name: REPO_DROP }]));
  for (const folder of [KEEP, DROP]) plainFolder(host.buildsDir, folder);
  const current = await openWith(4);
  const bar = current.getByRole("toolbar", { name: "Bulk actions" });

  for (const { rows, button, title, chips } of [
    { rows: [KEEP, DROP], button: "Move to Trash…", title: "Move 2 local projects to Trash?", chips: [`builds/${KEEP}`, `builds/${DROP}`] },
    { rows: [KEEP, DROP], button: "Initialize Git (2)", title: "Initialize 2 Git repositories", chips: [`builds/${KEEP}`, `builds/${DROP}`] },
    { rows: [REPO_KEEP, REPO_DROP], button: "Delete from GitHub…", title: "Delete 2 repositories from GitHub?", chips: [REPO_KEEP, REPO_DROP] },
  ]) {
    await select(current, rows);
    await bar.getByRole("button", { name: button }).click();
    const dialog = current.getByRole("dialog", { name: title });
    const list = dialog.getByRole("region", { name: "Selected projects" });
    // Each chip, and the text inside it.
    const labels = list.getByRole("listitem").locator("span");
    // In the table's order.
    await expect.poll(async () => (await labels.allInnerTexts()).sort()).toStrictEqual(chips.sort());
    expect(await notWhole(dialog, labels), title).toStrictEqual([]);
    await keepScreenshot(current, `consent-whole-${button.replace(/\W+/g, "-")}`);
    await current.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  }

  // One folder: its name in the title and the phrase to type, whole inside the dialog.
  await current.getByRole("checkbox", { name: "Select all visible projects" }).uncheck();
  await projectRow(current, DROP).getByRole("button", { name: `Move ${DROP} to Trash` }).click();
  const dialog = current.getByRole("dialog", { name: `Move ${DROP} to Trash?` });
  const phrase = dialog.locator("strong");
  expect(await phrase.innerText()).toBe(DROP);
  expect(await notWhole(dialog, dialog.locator("h2, strong, [role=listitem] span")), "the title, phrase and chip").toStrictEqual([]);
  expect(await dialog.evaluate((element) => element.scrollWidth <= element.clientWidth)).toBe(true);
  await dialog.getByRole("textbox", { name: `Type ${DROP} to confirm` }).fill(DROP);
  await expectAccessible(current);
  await keepScreenshot(current, "consent-whole-one-folder");
});

it("reaches the last chip of a long list of names of many widths with one End", { timeout: 300_000 }, async () => {
  const FOLDERS = 1503;
  // Short names first, then longer ones of many widths (as in a last root of long names): the
  // chips at the end take more room than those measured first.
  const name = (index: number) => `n${String(index).padStart(4, "0")}${index < 1000 ? "" : `-${"w".repeat(20 + ((index * 37) % 61))}`}`;
  const host = await scenario.start(signedInAccount([]));
  for (let index = 0; index < FOLDERS; index++) plainFolder(host.buildsDir, name(index));
  const current = await openWith(FOLDERS);
  await current.getByRole("checkbox", { name: "Select all visible projects" }).check();
  const bar = current.getByRole("toolbar", { name: "Bulk actions" });
  const last = `builds/${name(FOLDERS - 1)}`;

  for (const [button, title] of [
    ["Move to Trash…", `Move ${FOLDERS} local projects to Trash?`],
    [`Initialize Git (${FOLDERS})`, `Initialize ${FOLDERS} Git repositories`],
  ]) {
    await bar.getByRole("button", { name: button }).click();
    const dialog = current.getByRole("dialog", { name: title });
    const list = dialog.getByRole("region", { name: "Selected projects" });
    await list.focus();
    await current.keyboard.press("End");
    // Once the list holds still, its last chip is in sight at its bottom.
    await expect
      .poll(
        () =>
          list.evaluate((element, last) => {
            const chip = [...element.querySelectorAll<HTMLElement>("[role=listitem]")].at(-1);
            const [box, view] = [chip?.getBoundingClientRect(), element.getBoundingClientRect()];
            const atEnd = element.scrollTop + element.clientHeight >= element.scrollHeight - 1;
            return chip?.innerText === last && atEnd && box!.bottom <= view.bottom + 1 && box!.top >= view.top - 1;
          }, last),
        { timeout: 10_000 },
      )
      .toBe(true);
    await keepScreenshot(current, `consent-end-${button.replace(/\W+/g, "-")}`);
    await current.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  }
});
