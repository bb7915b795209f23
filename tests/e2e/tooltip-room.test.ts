// Long tooltips in the room the window has: at 200 % zoom of a 1440x900 screen (720x450 CSS
// pixels) and at the window's minimum size, the tooltip of a 5,000-character description and of an
// organization of 200 tags lies inside the window and ends with where the text reads whole; the
// Organize dialog shows every tag without its field taking the focus; a "99+" resources badge
// stays clear of the row's name.
import { expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { projectResource } from "../../ui/src/projects/fixtures";
import { expectAccessible, keepScreenshot } from "./browser";
import { gitFixture } from "./fixtures";
import { closeMessages, projectRow, screenScenarios, signedInAccount, visibleCount } from "./screen";

const scenario = screenScenarios();

const WHOLE_IN_DETAILS = "Read it whole in the project details.";
const DESCRIPTION = `A description ${"that goes on and on ".repeat(250)}to its very end.`.slice(0, 5_000);
const TAGS = Array.from({ length: 200 }, (_, i) => ({
  id: `tag-${i + 1}`,
  label: `Tag number ${String(i + 1).padStart(3, "0")}`,
  color: "#3987e5",
  description: "",
  order: i,
}));
/// 200 % zoom of a 1440x900 screen, and the window's minimum inner size.
const SIZES = [
  [720, 450],
  [1000, 650],
] as const;

/// The open tooltip once it has grown to its size and stands in its place.
async function settledTooltip(current: Page, text?: string): Promise<Locator> {
  const tooltip = text === undefined ? current.getByRole("tooltip") : current.getByRole("tooltip").filter({ hasText: text });
  await tooltip.waitFor();
  await tooltip.evaluate((element) => Promise.all(element.getAnimations({ subtree: true }).map((animation) => animation.finished.catch(() => undefined))));
  let last = "";
  await expect
    .poll(async () => {
      const now = JSON.stringify(await tooltip.boundingBox());
      const same = now === last;
      last = now;
      return same;
    })
    .toBe(true);
  return tooltip;
}

/// Where the tooltip falls short of the window, and whether its text was cut with the pointer as
/// its last line, in the window.
async function tooltipFaults(current: Page, tooltip: Locator): Promise<string[]> {
  const { width, height } = current.viewportSize()!;
  const box = (await tooltip.boundingBox())!;
  const faults: string[] = [];
  if (box.y < 0 || box.y + box.height > height || box.x < 0 || box.x + box.width > width)
    faults.push(`tooltip at ${Math.round(box.y)}-${Math.round(box.y + box.height)} x ${Math.round(box.x)}-${Math.round(box.x + box.width)}`);
  const pointer = tooltip.getByText(WHOLE_IN_DETAILS, { exact: true });
  if (!(await pointer.isVisible())) return [...faults, "no pointer to where it reads whole"];
  const end = (await pointer.boundingBox())!;
  if (end.y < 0 || end.y + end.height > height) faults.push(`pointer at ${Math.round(end.y)}-${Math.round(end.y + end.height)}`);
  // Nothing drawn below the pointer.
  const below = await tooltip.evaluate((element) => {
    const last = [...element.querySelectorAll("span")].find((span) => span.textContent === "Read it whole in the project details.")!;
    const bottom = last.getBoundingClientRect().bottom;
    return [...element.querySelectorAll("span")].filter((span) => span !== last && span.getBoundingClientRect().bottom > bottom + 1 && span.getBoundingClientRect().height > 0).length;
  });
  if (below > 0) faults.push("text below the pointer");
  return faults;
}

/// A host with "wordy", whose description is 5,000 characters, and "tagged", a local project on
/// GitHub with 200 tags and 100 saved resources; its page at 1600x1000 with both rows listed.
async function openScenario(): Promise<Page> {
  const host = await scenario.start(
    signedInAccount([
      { name: "wordy", description: DESCRIPTION, pushedAt: "2025-05-01T10:00:00Z" },
      { name: "tagged", pushedAt: "2025-04-01T10:00:00Z" },
    ]),
  );
  gitFixture(host.buildsDir, "tagged").commit().originOnGitHub("octocat", "tagged");
  const store = (await host.ipc("load_project_metadata")).body as { tags: unknown[]; projects: Record<string, unknown> };
  const entry = {
    categoryId: null,
    tagIds: TAGS.map((tag) => tag.id),
    roleId: null,
    priority: null,
    pillarIds: [],
    notes: "",
    resources: Array.from({ length: 100 }, (_, i) => projectResource({ id: `resource-${i}`, label: `Resource ${i}`, url: `https://example.com/${i}` })),
  };
  store.tags = TAGS;
  store.projects = { ...store.projects, "local:tembrook-builds:tagged": entry, "github:octocat/tagged": entry };
  expect((await host.ipc("save_project_metadata", { store })).status).toBe(200);
  const current = await scenario.openProjects();
  await expect.poll(() => visibleCount(current), { timeout: 30_000 }).toBe("2 of 2");
  await projectRow(current, "tagged").getByText("local + GitHub").waitFor();
  await closeMessages(current);
  return current;
}

const organizeButton = (current: Page) => projectRow(current, "tagged").getByRole("button", { name: "Edit metadata for tagged" });

it("keeps the tooltips of a long description and of 200 tags inside the window, ending with where they read whole", { timeout: 300_000 }, async () => {
  const current = await openScenario();
  const anchors = [
    ["description", projectRow(current, "wordy").locator(".project-caption")],
    ["organization", organizeButton(current)],
  ] as const;
  const faults: string[] = [];
  for (const [width, height] of SIZES) {
    await current.setViewportSize({ width, height });
    for (const [what, anchor] of anchors) {
      await anchor.scrollIntoViewIfNeeded();
      await anchor.hover();
      const tooltip = await settledTooltip(current);
      faults.push(...(await tooltipFaults(current, tooltip)).map((fault) => `${what} at ${width}x${height}: ${fault}`));
      await keepScreenshot(current, `tooltip-room-${what}-${width}x${height}`);
      await current.mouse.move(0, 0);
      await tooltip.waitFor({ state: "detached" });
    }
  }

  // The description's tooltip called up by the keyboard's focus on its row, at 200 % zoom.
  await current.setViewportSize({ width: 720, height: 450 });
  await current.getByRole("textbox", { name: "Filter projects" }).focus();
  for (let presses = 0; presses < 40 && !(await current.evaluate(() => document.activeElement?.matches("tr[data-row-id]") ?? false)); presses++)
    await current.keyboard.press("Tab");
  expect(await projectRow(current, "wordy").evaluate((row) => row === document.activeElement)).toBe(true);
  // Those of the controls Tab passed may still be fading out.
  const focused = await settledTooltip(current, "A description");
  faults.push(...(await tooltipFaults(current, focused)).map((fault) => `description under the focus at 720x450: ${fault}`));
  await keepScreenshot(current, "tooltip-room-description-focus-720x450");
  await current.keyboard.press("Escape");
  await focused.waitFor({ state: "detached" });
  expect(await projectRow(current, "wordy").evaluate((row) => row === document.activeElement)).toBe(true);
  expect(faults).toStrictEqual([]);
});

it("keeps a 99+ resources badge clear of the row's name", async () => {
  const current = await openScenario();
  const tagged = projectRow(current, "tagged");
  const faults: string[] = [];
  for (const [width, height] of SIZES) {
    await current.setViewportSize({ width, height });
    await tagged.scrollIntoViewIfNeeded();
    expect(await tagged.locator(".q-badge-root > .q-badge").innerText()).toBe("99+");
    const badge = (await tagged.locator(".q-badge-root > .q-badge").boundingBox())!;
    const name = (await tagged.locator(".project-name").boundingBox())!;
    if (badge.x + badge.width > name.x) faults.push(`badge over the name's first ${Math.round(badge.x + badge.width - name.x)} px at ${width}x${height}`);
    await keepScreenshot(current, `tooltip-room-badge-${width}x${height}`);
  }
  expect(faults).toStrictEqual([]);
});

it("shows every tag in the Organize dialog without its field taking the focus, by mouse and by keyboard", async () => {
  const current = await openScenario();
  await current.setViewportSize({ width: 720, height: 450 });
  await organizeButton(current).click();
  const dialog = current.getByRole("dialog", { name: "Organize tagged" });
  const tags = dialog.getByRole("combobox", { name: "Custom tags" });
  const shownTags = () => dialog.getByText(/^Tag number \d{3}$/).count();
  await dialog.getByRole("combobox", { name: "Primary category" }).waitFor();
  await keepScreenshot(current, "tooltip-room-organize-720x450");
  await dialog.getByRole("button", { name: "Show all 200" }).click();
  await expect.poll(shownTags).toBe(200);
  expect(await tags.evaluate((field) => field === document.activeElement)).toBe(false);
  const last = dialog.getByText("Tag number 200", { exact: true });
  await last.scrollIntoViewIfNeeded();
  expect(await last.isVisible()).toBe(true);
  await expectAccessible(current);
  await keepScreenshot(current, "tooltip-room-organize-all-tags-720x450");
  await current.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });

  // By keyboard: the button that shows them hands the focus on to the field it stood in.
  await organizeButton(current).click();
  await dialog.getByRole("combobox", { name: "Primary category" }).waitFor();
  expect(await shownTags()).toBe(4);
  const showAll = dialog.getByRole("button", { name: "Show all 200" });
  for (let presses = 0; presses < 10 && !(await showAll.evaluate((button) => button === document.activeElement)); presses++) await current.keyboard.press("Tab");
  await current.keyboard.press("Enter");
  await expect.poll(shownTags).toBe(200);
  expect(await tags.evaluate((field) => field === document.activeElement)).toBe(true);
  await current.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
});
