// The bulk publish as a user with long folder names and a small window meets it: each card keeps
// its fields clear and inside the dialog at every width, and a running pass tells how far it is,
// on the screen and to assistive technology. And the search finds only what the rows show.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { expectAccessible, keepScreenshot } from "./browser";
import { plainFolder } from "./fixtures";
import { closeMessages, projectRow, screenScenarios, signedInAccount, visibleCount } from "./screen";

const scenarios = screenScenarios();

/// A folder name of 250 characters without a space, the longest a user's file system takes.
const LONG = `a${"bcdefghij".repeat(27)}12-end`;
const FOLDERS = [LONG, "tools-one", "tools-two"];

/// What is wrong with the drawing of the dialog's cards: a card past the list's sides, a list that
/// scrolls sideways, text that runs out of its card, and in the form a card's folder name whose
/// text reaches into a field, or two parts of a card over each other. Each drawn card, by its
/// position.
const cardFaults = (list: Locator, form = true) =>
  list.evaluate((element, form) => {
    const faults: string[] = [];
    const outer = element.getBoundingClientRect();
    if (element.scrollWidth > element.clientWidth + 1) faults.push(`the list scrolls sideways: ${element.scrollWidth} > ${element.clientWidth}`);
    const overlap = (a: DOMRect, b: DOMRect) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;
    for (const item of element.querySelectorAll<HTMLElement>(":scope > [role=listitem]")) {
      const at = item.getAttribute("aria-posinset");
      const card = item.firstElementChild!.getBoundingClientRect();
      if (card.left < outer.left - 1 || card.right > outer.right + 1) faults.push(`card ${at} spans ${card.left}-${card.right} in a list of ${outer.left}-${outer.right}`);
      const content = document.createRange();
      content.selectNodeContents(item.firstElementChild!);
      if (content.getBoundingClientRect().right > card.right + 1) faults.push(`card ${at}: its text runs out on the right`);
      if (!form) continue;
      const [folder, name, description] = [...item.firstElementChild!.children] as HTMLElement[];
      const text = document.createRange();
      text.selectNodeContents(folder);
      const parts: [string, DOMRect][] = [
        ["folder", text.getBoundingClientRect()],
        ["name field", name.getBoundingClientRect()],
        ["description field", description.getBoundingClientRect()],
      ];
      for (const [part, box] of parts) if (box.right > card.right + 1 || box.left < card.left - 1) faults.push(`card ${at}: its ${part} leaves the card`);
      for (let i = 0; i < parts.length; i += 1)
        for (let j = i + 1; j < parts.length; j += 1) if (overlap(parts[i][1], parts[j][1])) faults.push(`card ${at}: its ${parts[i][0]} is drawn over its ${parts[j][0]}`);
    }
    return faults;
  }, form);

async function openBulkPublish(current: Page): Promise<Locator> {
  for (const folder of FOLDERS) await projectRow(current, folder).getByRole("checkbox", { name: `Select ${folder}` }).check();
  const publish = current.getByRole("toolbar", { name: "Bulk actions" }).getByRole("button", { name: `Publish private (${FOLDERS.length})…` });
  await expect.poll(() => publish.isEnabled(), { timeout: 30_000 }).toBe(true);
  await publish.click();
  const dialog = current.getByRole("dialog", { name: `Publish ${FOLDERS.length} selected projects to GitHub` });
  await dialog.getByRole("list", { name: "Selected projects" }).getByRole("listitem").first().waitFor();
  return dialog;
}

/// The progress bar of the pass, as assistive technology reads it, and the count shown beside the
/// project worked on.
async function progressShown(dialog: Locator, name: string) {
  const bar = dialog.getByRole("progressbar", { name });
  const [now, max, text] = await Promise.all(["aria-valuenow", "aria-valuemax", "aria-valuetext"].map((attribute) => bar.getAttribute(attribute)));
  return { now, max, text, shown: await dialog.getByText(/^\d+ of \d+$/).innerText() };
}

const announced = (current: Page) => current.evaluate(() => document.querySelector("[data-announcer]")?.textContent ?? "");

describe("a bulk publish", () => {
  it("keeps every card's fields clear with a 250-character name, wide, at 800x600 and at 200 % zoom, and counts its passes", async () => {
    const host = await scenarios.start(signedInAccount([]));
    writeFileSync(join(host.home, ".gitconfig"), "[user]\n\tname = Scenario User\n\temail = user@example.test\n");
    for (const folder of FOLDERS) plainFolder(host.buildsDir, folder, { "notes.txt": "notes\n" });
    const current = await scenarios.openProjects();
    await current.getByText(`${FOLDERS.length} of ${FOLDERS.length}`).waitFor({ timeout: 60_000 });
    await closeMessages(current);
    const dialog = await openBulkPublish(current);
    const list = dialog.getByRole("list", { name: "Selected projects" });

    // Each card tells its place among all.
    const places = await list.getByRole("listitem").evaluateAll((items) => items.map((item) => [item.getAttribute("aria-posinset"), item.getAttribute("aria-setsize")]));
    expect(places).toStrictEqual([["1", "3"], ["2", "3"], ["3", "3"]]);
    await expectAccessible(current);

    // 200 % zoom of a 1440x900 screen is 720x450 CSS pixels.
    for (const [width, height] of [[1600, 1000], [800, 600], [720, 450]]) {
      await current.setViewportSize({ width, height });
      await expect.poll(() => cardFaults(list)).toStrictEqual([]);
      await list.getByRole("listitem").first().scrollIntoViewIfNeeded();
      await keepScreenshot(current, `bulk-work-cards-${width}x${height}`);
    }
    await current.setViewportSize({ width: 1600, height: 1000 });

    // The scan pass: the first project held, its place shown and said.
    await host.hold("scan_publish", 1);
    await dialog.getByRole("button", { name: "Scan 3 projects" }).click();
    await expect.poll(() => host.held()).toStrictEqual({ scan_publish: 1 });
    await dialog.getByText(/^Scanning .+\/(a(bcdefghij)+12-end|tools-one|tools-two)… 1 of 3$/).waitFor();
    expect(await progressShown(dialog, "Scan progress")).toStrictEqual({ now: "1", max: "3", text: "1 of 3", shown: "1 of 3" });
    await expect.poll(() => announced(current)).toMatch(/^Scanning .+\/(a(bcdefghij)+12-end|tools-one|tools-two)… 1 of 3$/);
    await expectAccessible(current);
    await keepScreenshot(current, "bulk-work-scanning");
    expect(await host.release("scan_publish")).toBe(1);

    // The publish pass counts the ready projects.
    const publish = dialog.getByRole("button", { name: "Publish 3 as private" });
    await publish.waitFor({ timeout: 60_000 });
    await host.hold("publish_repo", 1);
    await publish.click();
    await expect.poll(() => host.held()).toStrictEqual({ publish_repo: 1 });
    expect(await progressShown(dialog, "Publish progress")).toStrictEqual({ now: "1", max: "3", text: "1 of 3", shown: "1 of 3" });
    await keepScreenshot(current, "bulk-work-publishing");
    expect(await host.release("publish_repo")).toBe(1);
    await dialog.getByText(/^Published 3 projects\./).waitFor({ timeout: 60_000 });
    await current.setViewportSize({ width: 720, height: 450 });
    const outcome = dialog.getByRole("list", { name: "Selected projects" });
    await expect.poll(() => cardFaults(outcome, false)).toStrictEqual([]);
    await keepScreenshot(current, "bulk-work-done-720x450");
  });
});

describe("the search", () => {
  it("finds an escaped space only in a row that shows one, never in the spaces between organization words", async () => {
    const host = await scenarios.start(signedInAccount([]));
    for (const folder of ["plain", "two  spaces", "other"]) plainFolder(host.buildsDir, folder);
    const current = await scenarios.openProjects();
    await current.getByText("3 of 3").waitFor({ timeout: 60_000 });
    await closeMessages(current);
    const search = current.getByPlaceholder("Filter projects…");
    await search.fill("\\u{0020}");
    await search.press("Enter");
    await expect.poll(() => visibleCount(current)).toBe("1 of 3");
    await projectRow(current, "two \\u{0020}spaces").waitFor();
    await keepScreenshot(current, "bulk-work-search-escaped-space");
  });
});
