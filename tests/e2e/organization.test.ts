// The organization dialogs, filters and project resources in Chromium against the test host: labels
// created from typed text and written to metadata.json under every key of the project, the filter
// popover and chips, the label manager, a bulk edit refused before writing, a save refused because
// the document changed on disk, and the resources of a project with its suggestions.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { expectAccessible, expectAccessibleWithKeyboardFocus, keepScreenshot } from "./browser";
import { gitFixture, plainFolder } from "./fixtures";
import { appDataDir, startHost, type HostOptions } from "./host";
import { projectRow, screenScenarios, visibleCount } from "./screen";

const scenarios = screenScenarios();

const ROOT = "tembrook-builds";

const signedIn = (repositories: NonNullable<HostOptions["github"]>["repositories"]): HostOptions => ({
  token: "tok",
  github: { login: "octocat", tokens: ["tok"], repositories },
});

interface StoredDocument {
  categories: { id: string; label: string }[];
  tags: { id: string; label: string; description: string }[];
  projects: Record<string, { categoryId: string | null; tagIds: string[]; resources: { label: string; url: string; provider: string; source: string }[] }>;
}

const metadataFile = () => join(appDataDir(scenarios.host!.dataDir), "metadata.json");
const metadata = (): StoredDocument => JSON.parse(readFileSync(metadataFile(), "utf8")) as StoredDocument;

/// Types a new value into a label picker and confirms it with Enter.
async function typeLabel(dialog: Locator, picker: string, text: string): Promise<void> {
  const input = dialog.getByRole("combobox", { name: picker });
  await input.fill(text);
  await input.press("Enter");
}

async function saveAndClose(dialog: Locator, button: string): Promise<void> {
  await dialog.getByRole("button", { name: button }).click();
  await dialog.waitFor({ state: "detached" });
}

describe("labels and filters", () => {
  it("creates labels from typed text, filters by chips and the popover, and drops a deleted tag everywhere", async () => {
    const host = await scenarios.start(signedIn([{ name: "tool", pushedAt: "2025-05-01T10:00:00Z" }, { name: "site", pushedAt: "2025-04-01T10:00:00Z" }]));
    gitFixture(host.buildsDir, "tool").commit().originOnGitHub("octocat", "tool");
    plainFolder(host.buildsDir, "scratch");
    const current = await scenarios.openProjects();
    await expect.poll(() => visibleCount(current), { timeout: 30_000 }).toBe("3 of 3");
    await projectRow(current, "tool").getByText("local + GitHub").waitFor();

    await projectRow(current, "tool").getByRole("button", { name: "Edit metadata for tool" }).click();
    const dialog = current.getByRole("dialog", { name: "Organize tool" });
    await typeLabel(dialog, "Primary category", "Tools");
    await typeLabel(dialog, "Custom tags", "cli");
    await typeLabel(dialog, "Custom tags", "CLI");
    await dialog.getByRole("combobox", { name: "Priority" }).click();
    await current.getByRole("option", { name: "5 — Highest" }).click();
    await expectAccessible(current);
    await keepScreenshot(current, "organization-metadata-dialog");
    await saveAndClose(dialog, "Save");

    // One tag for both spellings, the entry under the local and the GitHub key alike.
    await expect.poll(() => existsSync(metadataFile())).toBe(true);
    const saved = metadata();
    expect(saved.tags.map((tag) => tag.label)).toStrictEqual(["cli"]);
    const tools = saved.categories.find((category) => category.label === "Tools")!;
    // The built-in examples stand under name keys of their own.
    const keys = Object.keys(saved.projects).filter((key) => !key.startsWith("name:")).sort();
    expect(keys).toStrictEqual([`github:octocat/tool`, `local:${ROOT}:tool`]);
    for (const key of keys) expect(saved.projects[key]).toMatchObject({ categoryId: tools.id, tagIds: [saved.tags[0].id], priority: 5 });

    // A chip click filters by that value alone; with Ctrl it is added.
    await projectRow(current, "tool").getByRole("button", { name: "Filter projects by tag cli" }).click();
    await expect.poll(() => visibleCount(current)).toBe("1 of 3");
    await projectRow(current, "tool").getByRole("button", { name: "Filter projects by category Tools" }).click({ modifiers: ["Control"] });
    await current.getByRole("button", { name: "Filters (2)" }).waitFor();
    await current.getByRole("button", { name: "Tag: cli" }).waitFor();
    await current.getByRole("button", { name: "Category: Tools" }).waitFor();
    expect(await visibleCount(current)).toBe("1 of 3");

    // The popover counts every row of the table per option.
    await current.getByRole("button", { name: "Filters (2)" }).click();
    const popover = current.getByRole("presentation").filter({ hasText: "Project organization filters" });
    await popover.getByRole("combobox", { name: "Categories" }).click();
    const options = current.getByRole("listbox");
    expect(await options.getByRole("option", { name: /^Uncategorized/ }).innerText()).toContain("2 projects");
    expect(await options.getByRole("option", { name: /^Tools/ }).innerText()).toContain("1 projects");
    await expectAccessible(current);
    await keepScreenshot(current, "organization-filters-popover");
    await current.keyboard.press("Escape");
    await options.waitFor({ state: "detached" });

    // The label manager: duplicate names block saving; deleting the tag removes it from every
    // entry and from the active chips.
    await popover.getByRole("button", { name: "Manage labels" }).click();
    const manager = current.getByRole("dialog", { name: "Manage project organization" });
    await manager.getByRole("tab", { name: "Tags" }).click();
    await manager.getByRole("button", { name: "Add tag" }).click();
    await manager.getByRole("textbox", { name: "Name" }).last().fill(" CLI ");
    await manager.getByText("Tags contain duplicate name “CLI”").waitFor();
    expect(await manager.getByRole("button", { name: "Save changes" }).isDisabled()).toBe(true);
    await expectAccessible(current);
    await keepScreenshot(current, "organization-label-manager");
    await manager.getByRole("button", { name: "Delete tag" }).last().click();
    await manager.getByRole("button", { name: "Delete tag" }).click();
    expect(await manager.getByRole("textbox", { name: "Name" }).count()).toBe(0);
    await saveAndClose(manager, "Save changes");

    await current.getByRole("button", { name: "Tag: cli" }).waitFor({ state: "detached" });
    await current.getByRole("button", { name: "Filters (1)" }).waitFor();
    await current.getByRole("button", { name: "Category: Tools" }).waitFor();
    const pruned = metadata();
    expect(pruned.tags).toStrictEqual([]);
    for (const key of keys) expect(pruned.projects[key].tagIds).toStrictEqual([]);

    await current.getByRole("button", { name: "Clear all" }).click();
    await current.getByRole("button", { name: "Filters", exact: true }).waitFor();
    expect(await visibleCount(current)).toBe("3 of 3");
  });
});

describe("row chips and links", () => {
  it("adds a tag filter with Ctrl+Enter after Enter on another, and opens a middle-clicked repository link outside the page", async () => {
    const host = await scenarios.start(signedIn([{ name: "tool", pushedAt: "2025-05-01T10:00:00Z" }, { name: "site", pushedAt: "2025-04-01T10:00:00Z" }]));
    const loaded = await host.ipc("load_project_metadata");
    expect(loaded.status).toBe(200);
    const store = loaded.body as StoredDocument & { tags: { color: string; order: number }[] };
    const tag = (id: string, label: string, order: number) => ({ id, label, color: "#58a6ff", description: "", order });
    store.tags = [...store.tags, tag("tag-cli", "cli", 90), tag("tag-web", "web", 91)];
    const entry = { categoryId: null, tagIds: ["tag-cli", "tag-web"], roleId: null, priority: null, pillarIds: [], notes: "", resources: [] };
    store.projects = { ...store.projects, "github:octocat/tool": entry as unknown as StoredDocument["projects"][string] };
    expect((await host.ipc("save_project_metadata", { store })).status).toBe(200);
    const current = await scenarios.openProjects();
    await expect.poll(() => visibleCount(current), { timeout: 30_000 }).toBe("2 of 2");
    const row = projectRow(current, "tool");

    // By keyboard alone: Enter filters by one tag, Ctrl+Enter on the next adds it.
    await row.getByRole("button", { name: "Filter projects by tag cli" }).focus();
    await current.keyboard.press("Enter");
    await current.getByRole("button", { name: "Tag: cli" }).waitFor();
    await expect.poll(() => visibleCount(current)).toBe("1 of 2");
    await row.getByRole("button", { name: "Filter projects by tag web" }).focus();
    await current.keyboard.press("Control+Enter");
    await current.getByRole("button", { name: "Filters (2)" }).waitFor();
    await current.getByRole("button", { name: "Tag: cli" }).waitFor();
    await current.getByRole("button", { name: "Tag: web" }).waitFor();

    // A middle click on the repository's name goes through the backend, once, and opens no page.
    const pages = scenarios.browser.context.pages().length;
    const opened: string[] = [];
    scenarios.browser.context.on("page", (page) => opened.push(page.url()));
    await row.getByRole("link", { name: "tool" }).click({ button: "middle" });
    const openedUrls = async () =>
      (await host.calls()).filter((call) => call.name === "open_external_url").map((call) => (call.arguments as { request: { url: string } }).request.url);
    await expect.poll(openedUrls).toHaveLength(1);
    expect((await openedUrls())[0]).toMatch(/\/octocat\/tool$/);
    // Time for a page the browser would open to show up.
    await current.waitForTimeout(500);
    expect(opened).toStrictEqual([]);
    expect(scenarios.browser.context.pages().length).toBe(pages);
    expect(await openedUrls()).toHaveLength(1);
  });
});

describe("saving", () => {
  it("refuses a bulk removal of a missing tag and a save against a document changed on disk", async () => {
    const host = await scenarios.start(signedIn([]));
    plainFolder(host.buildsDir, "one");
    plainFolder(host.buildsDir, "two");
    const current = await scenarios.openProjects();
    await expect.poll(() => visibleCount(current), { timeout: 30_000 }).toBe("2 of 2");

    // A first save writes the document.
    await projectRow(current, "one").getByRole("button", { name: "Edit metadata for one" }).click();
    let dialog = current.getByRole("dialog", { name: "Organize one" });
    await typeLabel(dialog, "Custom tags", "kept");
    await saveAndClose(dialog, "Save");
    await expect.poll(() => existsSync(metadataFile())).toBe(true);
    const before = readFileSync(metadataFile(), "utf8");

    for (const name of ["one", "two"]) await projectRow(current, name).getByRole("checkbox", { name: `Select ${name}` }).check();
    await current.getByRole("toolbar", { name: "Bulk actions" }).getByRole("button", { name: "Edit metadata…" }).click();
    const bulk = current.getByRole("dialog", { name: "Edit metadata for 2 projects" });
    await bulk.getByRole("combobox", { name: "Tags" }).click();
    await current.getByRole("option", { name: "Remove" }).click();
    await typeLabel(bulk, "Tag values", "ghost");
    await bulk.getByRole("button", { name: "Apply to 2" }).click();
    await bulk.getByText("Remove mode only accepts existing tags: ghost").waitFor();
    expect(readFileSync(metadataFile(), "utf8")).toBe(before);
    await expectAccessible(current);
    await keepScreenshot(current, "organization-bulk-dialog");
    await bulk.getByRole("button", { name: "Cancel" }).click();
    await bulk.waitFor({ state: "detached" });

    // Another Quillbox on the same data folder saves the document behind the page.
    const other = await startHost({ env: { XDG_DATA_HOME: host.dataDir } });
    try {
      const loaded = await other.ipc("load_project_metadata");
      expect(loaded.status).toBe(200);
      const changed = loaded.body as StoredDocument;
      changed.tags.find((tag) => tag.label === "kept")!.description = "changed elsewhere";
      expect((await other.ipc("save_project_metadata", { store: changed })).status).toBe(200);
    } finally {
      await other.stop();
    }
    const onDisk = readFileSync(metadataFile(), "utf8");
    expect(onDisk).not.toBe(before);

    await projectRow(current, "two").getByRole("button", { name: "Edit metadata for two" }).click();
    dialog = current.getByRole("dialog", { name: "Organize two" });
    await dialog.getByRole("textbox", { name: "Purpose / notes" }).fill("draft worth keeping");
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.getByText("Project organization changed after Quillbox loaded it. Refresh before saving.").waitFor();
    await dialog.getByText("This draft is preserved for copying.", { exact: false }).waitFor();
    expect(await dialog.getByRole("button", { name: "Save" }).isDisabled()).toBe(true);
    expect(await dialog.getByRole("textbox", { name: "Purpose / notes" }).inputValue()).toBe("draft worth keeping");
    await current
      .getByText("Portfolio data is read-only. Project organization changed after Quillbox loaded it. Refresh before editing.")
      .waitFor();
    expect(readFileSync(metadataFile(), "utf8")).toBe(onDisk);
    await expectAccessible(current);
    await keepScreenshot(current, "organization-refused-save");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(await projectRow(current, "two").getByRole("button", { name: "Edit metadata for two" }).isDisabled()).toBe(true);

    // Refreshing reloads the document and lifts the read-only state. (The read-only banner is an
    // alert of its own, so only the message bar is closed here.)
    for (const close of await current.getByRole("alert").getByRole("button", { name: "Close" }).all()) await close.click().catch(() => undefined);
    await current.getByRole("button", { name: "Open account menu" }).click();
    await current.getByRole("menuitem", { name: "Refresh projects" }).click();
    await current.getByText("Portfolio data is read-only.", { exact: false }).waitFor({ state: "detached", timeout: 30_000 });
    const edit = projectRow(current, "two").getByRole("button", { name: "Edit metadata for two" });
    await expect.poll(() => edit.isEnabled()).toBe(true);
    await edit.click();
    dialog = current.getByRole("dialog", { name: "Organize two" });
    await dialog.getByRole("textbox", { name: "Purpose / notes" }).fill("saved after refresh");
    await saveAndClose(dialog, "Save");
    await expect.poll(() => Object.values(metadata().projects).some((entry) => (entry as { notes?: string }).notes === "saved after refresh")).toBe(true);
    expect(metadata().tags.find((tag) => tag.label === "kept")!.description).toBe("changed elsewhere");
  });
});

describe("resources", () => {
  it("adds resources with the duplicate check, the provider and a package homepage suggestion, and opens one", async () => {
    const host = await scenarios.start(signedIn([]));
    gitFixture(host.buildsDir, "app").packageHomepage("https://app.example.net/docs").commit();
    const current = await scenarios.openProjects();
    await projectRow(current, "app").waitFor({ timeout: 30_000 });

    const menuButton = projectRow(current, "app").getByRole("button", { name: "Open resources for app" });
    await expect.poll(() => menuButton.isEnabled()).toBe(true);
    await menuButton.click();
    const menu = current.getByRole("menu");
    await menu.getByText("Evidence-based suggestions").waitFor();
    await menu.getByText("package.json homepage · not saved").waitFor();
    await menu.getByRole("menuitem", { name: /Manage resources…/ }).click();
    // The menu opens the dialog, not the details of the row.
    const dialog = current.getByRole("dialog", { name: "Project resources · app" });
    await dialog.waitFor();
    expect(await current.getByRole("dialog").count()).toBe(1);
    await dialog.getByText("No resources have been saved for this project.").waitFor();

    const field = (name: string) => dialog.getByRole("textbox", { name, exact: true });
    const formAdd = () => dialog.getByRole("button", { name: "Add resource" }).last();
    await dialog.getByRole("button", { name: "Add resource" }).click();
    await field("Label").fill("Example");
    await field("URL").fill("https://Example.com/");
    await formAdd().click();
    await dialog.getByText("https://Example.com/").waitFor();

    await dialog.getByRole("button", { name: "Add resource" }).first().click();
    await field("Label").fill("Again");
    await field("URL").fill("https://example.com");
    await dialog.getByText("This URL is already saved for the project").waitFor();
    expect(await formAdd().isDisabled()).toBe(true);

    // Leaving the URL field fills an empty provider.
    await field("URL").fill("https://my-app.vercel.app");
    await field("Notes").click();
    await expect.poll(() => field("Provider").inputValue()).toBe("Vercel");
    await field("Label").fill("Production");
    await formAdd().click();

    // The package homepage stays suggested until it is added.
    const suggestion = dialog.getByText("Evidence: package.json homepage");
    await suggestion.waitFor();
    await expectAccessible(current);
    await keepScreenshot(current, "organization-resources-dialog");
    await dialog.getByRole("button", { name: "Review & add" }).click();
    expect(await field("URL").inputValue()).toBe("https://app.example.net/docs");
    await formAdd().click();
    await dialog.getByText("Evidence-based suggestions").waitFor({ state: "detached" });
    await saveAndClose(dialog, "Save resources");

    await expect.poll(() => existsSync(metadataFile())).toBe(true);
    const resources = metadata().projects[`local:${ROOT}:app`].resources;
    expect(resources.map(({ label, url, provider, source }) => ({ label, url, provider, source }))).toStrictEqual([
      { label: "Example", url: "https://Example.com/", provider: "", source: "manual" },
      { label: "Package homepage", url: "https://app.example.net/docs", provider: "", source: "detected" },
      { label: "Production", url: "https://my-app.vercel.app", provider: "Vercel", source: "manual" },
    ]);

    await menuButton.click();
    await expect.poll(() => current.getByRole("menu").getByText("evidence-based suggestion").count()).toBe(0);
    await expectAccessible(current);
    await keepScreenshot(current, "organization-resources-menu");
    await expectAccessibleWithKeyboardFocus(current, current.getByRole("menu"));
    await keepScreenshot(current, "organization-resources-menu-keyboard");
    await current.getByRole("menu").getByRole("menuitem", { name: /^Production/ }).click();
    await expect
      .poll(() => [...host.launches("xdg-open"), ...host.launches("gio")].map((launch) => launch.args.at(-1)))
      .toStrictEqual(["https://my-app.vercel.app/"]);
  });
});
