// Text read whole and as it is: a cut description shows whole on hover and on the keyboard's
// focus; Escape closes a tooltip before the drawer under it; outside text (root labels, saved view
// names, synced fields) shows its hidden characters, and search finds a name typed as it shows.
import { join } from "node:path";
import { expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { expectAccessible, keepScreenshot } from "./browser";
import { git, gitFixture, plainFolder } from "./fixtures";
import type { Host } from "./host";
import { drawnRaw, projectRow, screenScenarios, signedInAccount, visibleCount } from "./screen";

const scenario = screenScenarios();
const RLO = "\u202E";
const ZWSP = "\u200B";

const WHOLE_IN_DETAILS = "Read it whole in the project details.";

/// Whether `target` lies wholly inside the window.
async function insideWindow(current: Page, target: Locator): Promise<boolean> {
  const box = await target.boundingBox();
  const { width, height } = current.viewportSize()!;
  return box !== null && box.x >= 0 && box.y >= 0 && box.x + box.width <= width && box.y + box.height <= height;
}

/// Tab until a body row of the table holds the keyboard's focus.
async function tabToRow(current: Page): Promise<void> {
  for (let presses = 0; presses < 40; presses++) {
    await current.keyboard.press("Tab");
    if (await current.evaluate(() => document.activeElement?.matches("tr[data-row-id]") ?? false)) return;
  }
  throw new Error("Tab never reached a row of the table");
}

it("shows a cut description and a cut branch whole on hover and while their row holds the keyboard's focus", async () => {
  const description = `A description ${"that goes on and on ".repeat(250)}to its very end.`;
  const host = await scenario.start(signedInAccount([{ name: "wordy", description }]));
  const branch = `feature-${"long-".repeat(16)}end`;
  const fixture = gitFixture(host.buildsDir, "long-branch").commit();
  git(fixture.path, "checkout", "-q", "-b", branch);
  const current = await scenario.openProjects();
  await current.setViewportSize({ width: 1000, height: 650 });
  const row = projectRow(current, "wordy");
  const caption = row.locator(".project-caption");
  await caption.waitFor();
  expect(await caption.evaluate((element) => element.scrollWidth > element.clientWidth)).toBe(true);

  // Too long for the window, the tooltip is cut and says where the description reads whole; it
  // stays inside the window, at the smallest size and at 800 px high.
  const tooltip = current.getByRole("tooltip");
  for (const [width, height] of [
    [1000, 650],
    [1280, 800],
  ]) {
    await current.setViewportSize({ width, height });
    await caption.hover();
    await expect.poll(() => tooltip.innerText()).toBe(`${description}\n${WHOLE_IN_DETAILS}`);
    expect(await insideWindow(current, tooltip), `${width}x${height}`).toBe(true);
    await keepScreenshot(current, `read-whole-description-hover-${width}x${height}`);
    await current.mouse.move(0, 0);
    await tooltip.waitFor({ state: "detached" });
  }
  await current.setViewportSize({ width: 1000, height: 650 });

  // The branch, cut at 100 px: whole above its tooltip's own text.
  const branchRow = projectRow(current, "long-branch");
  await expect.poll(() => branchRow.locator(".health-branch-name").innerText(), { timeout: 30_000 }).toBe(branch);
  await branchRow.locator(".health-branch").hover();
  await expect.poll(() => tooltip.innerText()).toBe(`${branch}\nCurrent local branch`);
  await current.mouse.move(0, 0);
  await tooltip.waitFor({ state: "detached" });

  // By keyboard: the row's focus shows them, and the row describes itself with them.
  await current.getByRole("textbox", { name: "Filter projects" }).focus();
  await tabToRow(current);
  expect(await current.evaluate(() => document.activeElement?.getAttribute("data-row-id"))).toBe(await branchRow.getAttribute("data-row-id"));
  await expect.poll(() => tooltip.innerText()).toBe(`${branch}\nCurrent local branch`);
  expect(await branchRow.getAttribute("aria-description")).toBe(branch);
  await current.keyboard.press("ArrowDown");
  await expect.poll(() => tooltip.innerText()).toBe(`${description}\n${WHOLE_IN_DETAILS}`);
  expect(await insideWindow(current, tooltip)).toBe(true);
  expect(await row.getAttribute("aria-description")).toBe(description);
  await keepScreenshot(current, "read-whole-description-focus");
  await expectAccessible(current);
  // Escape closes the tooltip and leaves the focus on its row.
  await current.keyboard.press("Escape");
  await tooltip.waitFor({ state: "detached" });
  expect(await current.evaluate(() => document.activeElement?.getAttribute("data-row-id"))).toBe(await row.getAttribute("data-row-id"));

  // Where the tooltip points, the description reads whole.
  await current.keyboard.press("Enter");
  const drawer = current.getByRole("region", { name: "Details of wordy" });
  await drawer.getByText(description, { exact: true }).waitFor();
  await current.keyboard.press("Escape");
  await drawer.waitFor({ state: "detached" });
});

it("closes a tooltip on a drawer control with Escape before the drawer, and the drawer with the next", async () => {
  await scenario.start(signedInAccount([{ name: "remote-only" }]));
  const current = await scenario.openProjects();
  await projectRow(current, "remote-only").getByRole("button", { name: "Open details for remote-only" }).click();
  const drawer = current.getByRole("region", { name: "Details of remote-only" });
  await drawer.waitFor();
  // The first control unavailable for it, by its name: its description goes while its tooltip shows.
  const first = drawer.locator('[aria-description="No local folder is available"]').first();
  await first.waitFor();
  const unavailable = drawer.getByRole("button", { name: (await first.innerText()).trim(), exact: true });
  const tooltip = current.getByRole("tooltip", { name: "No local folder is available" });

  // Under the pointer, then under the keyboard's focus.
  await unavailable.hover();
  await tooltip.waitFor();
  await keepScreenshot(current, "read-whole-drawer-tooltip");
  await current.keyboard.press("Escape");
  await tooltip.waitFor({ state: "detached" });
  expect(await drawer.isVisible()).toBe(true);
  await current.mouse.move(0, 0);

  await drawer.getByRole("button", { name: "Close project details" }).focus();
  for (let presses = 0; presses < 30 && !(await unavailable.evaluate((element) => element === document.activeElement)); presses++)
    await current.keyboard.press("Tab");
  // Its own tooltip (those of the controls Tab passed may still be fading out).
  await expect.poll(() => unavailable.getAttribute("aria-describedby")).not.toBeNull();
  const own = current.locator(`[id="${await unavailable.getAttribute("aria-describedby")}"]`);
  await expect.poll(() => own.innerText()).toBe("No local folder is available");
  await current.keyboard.press("Escape");
  await own.waitFor({ state: "detached" });
  expect(await drawer.isVisible()).toBe(true);
  expect(await unavailable.evaluate((element) => element === document.activeElement)).toBe(true);

  await current.keyboard.press("Escape");
  await drawer.waitFor({ state: "detached" });
});

/// A first root labelled with hidden and direction-changing characters, holding `folders`.
async function hostileRoot(host: Host, label: string, folders: string[]): Promise<void> {
  const settings = (await host.ipc("load_workspace_settings")).body as { roots: { label: string }[] };
  settings.roots[0].label = label;
  expect((await host.ipc("save_workspace_settings", { settings })).status).toBe(200);
  for (const folder of folders) plainFolder(host.buildsDir, folder);
}

/// Every text, tooltip and name drawn holding an override or a zero-width space (but the lone one
/// the toolkit draws, hidden from assistive technology, to give an empty select its height).
const drawnHidden = async (current: Page) => [...(await drawnRaw(current, RLO)), ...(await drawnRaw(current, ZWSP)).filter((text) => text !== ZWSP)];

it("escapes a root label and a root's path in the row, its Trash tooltip and confirmation, the drawer, Settings and the workspace dialog", async () => {
  const host = await scenario.start(signedInAccount([]));
  await hostileRoot(host, `Wo${RLO}kr${ZWSP}zone`, ["alpha"]);
  const shownLabel = "Wo\\u{202E}kr\\u{200B}zone";
  const current = await scenario.openProjects();
  const row = projectRow(current, "alpha");
  await expect.poll(() => row.locator(".project-caption").innerText(), { timeout: 30_000 }).toBe(shownLabel);

  const trash = row.getByRole("button", { name: "Move alpha to Trash" });
  await trash.hover();
  await expect.poll(() => current.getByRole("tooltip").innerText()).toBe(`Move ${shownLabel}/alpha to Trash…`);
  expect(await drawnHidden(current)).toStrictEqual([]);
  await trash.click();
  const dialog = current.getByRole("dialog");
  await dialog.getByText(`${shownLabel}/alpha`, { exact: true }).waitFor();
  expect(await drawnHidden(current)).toStrictEqual([]);
  await keepScreenshot(current, "read-whole-trash-chip");
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });

  await row.getByRole("button", { name: "Open details for alpha" }).click();
  const drawer = current.getByRole("region", { name: "Details of alpha" });
  await drawer.getByText(`${shownLabel}/alpha`, { exact: true }).waitFor();
  expect(await drawnHidden(current)).toStrictEqual([]);
  await keepScreenshot(current, "read-whole-drawer-workspace");
  await current.keyboard.press("Escape");
  await drawer.waitFor({ state: "detached" });

  await current.getByRole("button", { name: "Open account menu" }).click();
  await current.getByRole("menuitem", { name: "Settings" }).click();
  await current.getByRole("heading", { name: "Settings", level: 1 }).waitFor();
  await current.getByText(shownLabel, { exact: true }).and(current.locator(":visible")).waitFor();
  expect(await drawnHidden(current)).toStrictEqual([]);

  // A second root picked from the disk, its path and its folder named to pass for others.
  const scratch = scenario.scratch();
  const picked = join(scratch, `rlo-${RLO}gpj.exe`, `zw${ZWSP}sp`);
  plainFolder(picked, `rlo-${RLO}gpj.exe`);
  const shownPath = join(scratch, "rlo-\\u{202E}gpj.exe", "zw\\u{200B}sp");
  await host.pickFolder([picked]);
  const card = current.getByRole("region", { name: "Workspace folders" });
  await card.getByRole("button", { name: "Manage workspaces" }).click();
  const workspaces = current.getByRole("dialog", { name: "Workspace folders" });
  await workspaces.getByRole("button", { name: "Add workspace" }).click();
  await workspaces.getByText(shownPath, { exact: true }).waitFor();
  // Its label, taken from the folder's name, shows the space as a mark and is saved as it was.
  expect(await workspaces.getByLabel("Label").nth(1).inputValue()).toBe("zw◌sp");
  await workspaces.getByText("◌ marks a hidden character: \\u{200B}").waitFor();
  expect(await drawnHidden(current)).toStrictEqual([]);
  await expectAccessible(current);
  await keepScreenshot(current, "read-whole-workspace-dialog");
  await workspaces.getByRole("button", { name: "Save" }).click();
  await workspaces.waitFor({ state: "detached" });
  const saved = (await host.ipc("load_workspace_settings")).body as { roots: { label: string; path: string }[] };
  expect(saved.roots[1]).toMatchObject({ label: `zw${ZWSP}sp`, path: picked });
  await card.getByText(shownPath, { exact: true }).waitFor();
  await card.getByText("zw\\u{200B}sp", { exact: true }).waitFor();
  await card.getByText(host.buildsDir, { exact: true }).waitFor();
  expect(await drawnHidden(current)).toStrictEqual([]);
  await keepScreenshot(current, "read-whole-settings-root");

  await current.getByRole("button", { name: "Projects" }).click();
  const picks = projectRow(current, "rlo-\\u{202E}gpj.exe");
  await expect.poll(() => picks.locator(".project-caption").innerText(), { timeout: 30_000 }).toBe("zw\\u{200B}sp");
  expect(await drawnHidden(current)).toStrictEqual([]);
});

it("escapes a saved view's name, and finds a name typed as it is shown", async () => {
  const host = await scenario.start(signedInAccount([]));
  plainFolder(host.buildsDir, `rlo-${RLO}gpj.exe`);
  plainFolder(host.buildsDir, "rlo-plain");
  let current = await scenario.openProjects();
  // A stored view, as another version or a hand edit may have left it: applied by default.
  const view = { id: "00000000-0000-4000-8000-000000000001", name: `Mine ${RLO}weiv`, state: {}, updatedAt: 1_700_000_000_000 };
  const document = { schemaVersion: 1, activeViewId: view.id, defaultViewId: view.id, views: [view] };
  await current.evaluate(([key, text]) => localStorage.setItem(key, text), ["quillbox.table-preferences.v1.octocat", JSON.stringify(document)] as const);
  current = await scenario.reopenProjects();

  const picker = current.getByRole("combobox", { name: "Saved view" });
  await expect.poll(() => picker.innerText()).toBe("Mine \\u{202E}weiv");
  const update = current.getByRole("button", { name: "Update selected saved view" });
  await update.hover();
  await expect.poll(() => current.getByRole("tooltip").innerText()).toBe("Update Mine \\u{202E}weiv");
  await picker.click();
  await current.getByRole("option", { name: "Mine \\u{202E}weiv" }).waitFor();
  expect(await drawnRaw(current, RLO)).toStrictEqual([]);
  await keepScreenshot(current, "read-whole-saved-view");
  await current.keyboard.press("Escape");

  await expect.poll(() => visibleCount(current), { timeout: 30_000 }).toBe("2 of 2");
  const search = current.getByRole("textbox", { name: "Filter projects" });
  await search.fill("rlo-\\u{202E}gpj.exe");
  await expect.poll(() => visibleCount(current)).toBe("1 of 2");
  await projectRow(current, "rlo-\\u{202E}gpj.exe").waitFor();
  await search.fill(`rlo-${RLO}gpj`);
  await expect.poll(() => visibleCount(current)).toBe("1 of 2");
  await keepScreenshot(current, "read-whole-search-shown");
});

it("shows hidden characters of synced fields as marks, keeps them where the caret leaves them and saves them as they were", async () => {
  const host = await scenario.start(signedInAccount([]));
  plainFolder(host.buildsDir, "alpha");
  const loaded = (await host.ipc("load_project_metadata")).body as {
    categories: { id: string; label: string }[];
    projects: Record<string, unknown>;
  };
  const settings = (await host.ipc("load_workspace_settings")).body as { roots: { id: string }[] };
  const category = { id: "cat-hostile", label: `Tools ${RLO}nimda`, color: "#3987e5", description: "", order: 99 };
  loaded.categories = [...loaded.categories, category];
  loaded.projects = {
    ...loaded.projects,
    [`local:${settings.roots[0].id}:alpha`]: { categoryId: category.id, tagIds: [], roleId: null, priority: null, pillarIds: [], notes: `Notes ${RLO}olleh\u200B end`, resources: [] },
  };
  expect((await host.ipc("save_project_metadata", { store: loaded })).status).toBe(200);
  const current = await scenario.openProjects();

  await projectRow(current, "alpha").getByRole("button", { name: "Edit metadata for alpha" }).click();
  const dialog = current.getByRole("dialog", { name: "Organize alpha" });
  const notes = dialog.getByRole("textbox", { name: "Purpose / notes" });
  const primary = dialog.getByRole("combobox", { name: "Primary category" });
  await expect.poll(() => notes.inputValue()).toBe("Notes ◌olleh◌ end");
  expect(await primary.inputValue()).toBe("Tools ◌nimda");
  await dialog.getByText("◌ marks a hidden character: \\u{202E}, \\u{200B}").waitFor();
  // Typed after the override, the text stays in its place.
  await notes.click();
  await notes.press("End");
  for (let left = 0; left < " end".length; left++) await notes.press("ArrowLeft");
  await notes.pressSequentially(" typed");
  expect(await notes.inputValue()).toBe("Notes ◌olleh◌ typed end");
  await expectAccessible(current);
  await keepScreenshot(current, "read-whole-marked-fields");
  await dialog.getByRole("button", { name: "Save" }).click();
  await dialog.waitFor({ state: "detached" });
  const saved = (await host.ipc("load_project_metadata")).body as typeof loaded;
  expect(saved.projects[`local:${settings.roots[0].id}:alpha`]).toMatchObject({ categoryId: category.id, notes: `Notes ${RLO}olleh\u200B typed end` });

  await current.getByRole("button", { name: /^Filters/ }).click();
  await current.getByRole("button", { name: "Manage labels" }).click();
  const labels = current.getByRole("dialog", { name: "Manage project organization" });
  await expect.poll(() => labels.getByRole("textbox", { name: "Name" }).evaluateAll((fields) => fields.map((field) => (field as HTMLInputElement).value))).toContain(
    "Tools ◌nimda",
  );
  expect(await drawnRaw(current, RLO)).toStrictEqual([]);
  await keepScreenshot(current, "read-whole-manage-labels");
});
