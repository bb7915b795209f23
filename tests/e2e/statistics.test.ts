// The statistics view and the projects view's summary strip in Chromium against the test host: a
// fixture portfolio joined from a real scan, the fake listing, a saved organization document and a
// catalog whose activity log mixes seconds and milliseconds; and the empty portfolio.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { projectResource } from "../../ui/src/projects/fixtures";
import { expectAccessible, keepScreenshot, openPage } from "./browser";
import { gitFixture, plainFolder } from "./fixtures";
import { startHost } from "./host";
import { closeMessages, dismissTokenDialog, projectRow, screenScenarios, settled } from "./screen";

const scenario = screenScenarios();

const DAY = 86_400_000;
const TILES = ["Projects", "Local", "GitHub", "Needs attention", "Private", "Public", "Archived", "Forks", "Total footprint", "Stars earned"];

/// An application-data folder whose catalog holds `activity`, laid before the host loads it.
function dataWithActivity(activity: { timestamp: number; action: string; target: string }[]): string {
  const data = scenario.scratch("quillbox-e2e-statistics-");
  mkdirSync(join(data, "com.tarvane.quillbox"), { recursive: true });
  const catalog = {
    schemaVersion: 3,
    links: [],
    protections: [],
    activity: activity.map((entry, index) => ({ id: `${entry.timestamp}-${index}`, outcome: "success", message: null, ...entry })),
    discoveries: [],
    discoveryTrackingStartedAt: null,
    agentSessions: [],
  };
  writeFileSync(join(data, "com.tarvane.quillbox", "catalog.json"), JSON.stringify(catalog, null, 2) + "\n");
  return data;
}

/// Text of an element with its line breaks and blank lines folded into single spaces.
const flat = (text: string) => text.split("\n").filter(Boolean).join(" ");

const definition = (id: string, label: string, color: string) => ({ id, label, color, description: "", order: 0 });

async function openStatistics(current: Page): Promise<void> {
  await current.getByRole("button", { name: "Open account menu" }).click();
  await current.getByRole("menuitem", { name: "Statistics" }).click();
  await current.getByRole("heading", { name: "Statistics", level: 1 }).waitFor();
}

/// Each tile's label, value and detail as the user reads them.
async function tileTexts(tile: (label: string) => Locator, labels: string[]): Promise<Record<string, string>> {
  const texts: Record<string, string> = {};
  for (const label of labels) texts[label] = (await tile(label).innerText()).split("\n").filter(Boolean).join(" | ");
  return texts;
}

describe("statistics of a portfolio", () => {
  it("shows the tiles, shares and rankings of a fixture portfolio, counting a seconds-stamped entry as recent", async () => {
    const now = Date.now();
    const data = dataWithActivity([
      // Stamped in seconds an hour ago: recent. Read as milliseconds it would fall in 1970. With the
      // entry that protecting beta records, three entries are recent and the Trash one is not.
      { timestamp: Math.floor(now / 1000) - 3_600, action: "publish", target: "octocat/alpha" },
      { timestamp: now - 40 * DAY, action: "trash-local", target: "default:old" },
      { timestamp: now - 2 * DAY, action: "nightly-backup", target: "project catalog" },
    ]);
    const host = (scenario.host = await startHost({
      token: "tok",
      env: { XDG_DATA_HOME: data },
      github: {
        login: "octocat",
        tokens: ["tok"],
        repositories: [
          { name: "alpha", stargazerCount: 5, diskUsage: 200, pushedAt: new Date(now - 3 * DAY).toISOString(), primaryLanguage: { name: "TypeScript", color: "#3178c6" } },
          { name: "beta", isPrivate: true, stargazerCount: 2, diskUsage: 100, pushedAt: new Date(now - 10 * DAY).toISOString(), primaryLanguage: { name: "Rust", color: "#dea584" } },
          { name: "gamma", isPrivate: true, diskUsage: 0, pushedAt: null },
        ],
      },
    }));
    gitFixture(host.buildsDir, "alpha-work").commit().originOnGitHub("octocat", "alpha");
    plainFolder(host.buildsDir, "solo", { "notes.txt": "solo\n" });
    gitFixture(host.buildsDir, "lonely").commit();

    const protectedBeta = await host.ipc("set_project_protection", {
      request: { local: null, github: { owner: "octocat", name: "beta" }, isProtected: true, reason: null },
    });
    expect(protectedBeta.status).toBe(200);
    const store = (await host.ipc("load_project_metadata")).body as Record<string, unknown>;
    const saved = await host.ipc("save_project_metadata", {
      store: {
        ...store,
        categories: [definition("tools", "Tools", "#3987e5")],
        tags: [definition("cli", "CLI", "#199e70")],
        projects: {
          "github:octocat/alpha": {
            categoryId: "tools",
            tagIds: ["cli"],
            roleId: null,
            priority: 1,
            pillarIds: [],
            notes: "The main tool",
            resources: [projectResource({ id: "docs", label: "Docs", url: "https://docs.example.test/", kind: "documentation", provider: "  " })],
          },
        },
      },
    });
    expect(saved.status, String(saved.body)).toBe(200);

    const current = (scenario.page = await openPage(scenario.browser, host.url));
    await current.setViewportSize({ width: 1600, height: 1000 });
    await settled(current);
    await projectRow(current, "lonely").waitFor();

    // The strip above the table counts every row.
    const strip = await tileTexts(
      (label) => current.getByRole("group", { name: label, exact: true }),
      TILES,
    );
    expect(strip).toStrictEqual({
      Projects: "Projects | 5",
      Local: "Local | 3",
      GitHub: "GitHub | 3",
      "Needs attention": "Needs attention | 2",
      Private: "Private | 2",
      Public: "Public | 1",
      Archived: "Archived | 0",
      Forks: "Forks | 0",
      "Total footprint": "Total footprint | 300 KB",
      "Stars earned": "Stars earned | 7",
    });
    expect(await current.getByText("Primary language across 5 projects").isVisible()).toBe(true);

    await closeMessages(current);
    await openStatistics(current);
    // The projects view stays, hidden, under the statistics: its strip has tiles of the same names.
    const tiles = await tileTexts((label) => current.getByLabel(label, { exact: true }).filter({ visible: true }), [
      "Projects", "Local coverage", "GitHub coverage", "Total footprint", "Stars earned",
      "Needs attention", "Favorites & pins", "Protected", "Recent activity", "Project resources",
    ]);
    expect(tiles).toStrictEqual({
      Projects: "Projects | 5 | 1 available locally and on GitHub",
      "Local coverage": "Local coverage | 60% | 3 local folders",
      "GitHub coverage": "GitHub coverage | 60% | 3 repositories",
      "Total footprint": "Total footprint | 300 KB | GitHub size or bounded local scan",
      "Stars earned": "Stars earned | 7 | Across visible GitHub repositories",
      "Needs attention": "Needs attention | 2 | 40% need Git or remote setup",
      "Favorites & pins": "Favorites & pins | 0 / 0 | Favorites / pinned projects",
      Protected: "Protected | 1 | Guarded from destructive actions",
      "Recent activity": "Recent activity | 3 | Completed actions in the last 30 days",
      "Project resources": "Project resources | 1 | 1 projects with saved links",
    });

    const ring = (name: string) => current.getByRole("img", { name: new RegExp(`^${name}: `) }).getAttribute("aria-label");
    expect(await ring("Project availability")).toBe(
      "Project availability: Local + GitHub 1, GitHub only 2, Local · no Git 1, Local · no remote 1",
    );
    expect(await ring("GitHub visibility")).toBe("GitHub visibility: Private 2, Public 1");
    expect(await ring("Matching provenance")).toBe("Matching provenance: Git remote 1, Not matched 4");

    /// A card's rows as "label value share" lines.
    const rows = async (card: string) =>
      (await current.getByRole("region", { name: card, exact: true }).locator("[data-slice]").allInnerTexts()).map(flat);
    const availability = flat(await current.getByRole("region", { name: "Project availability" }).innerText());
    expect(availability).toContain("5 total Local + GitHub 1 20% GitHub only 2 40% Local · no Git 1 20% Local · no remote 1 20%");
    expect(await rows("Languages")).toStrictEqual(["No language 3 60%", "Rust 1 20%", "TypeScript 1 20%"]);
    // Only a repository with a remote lacks an upstream; the plain folder has no Git health at all.
    expect(await rows("Git health signals")).toStrictEqual(["Healthy 1 33%", "No upstream 1 33%"]);
    expect(await rows("Metadata coverage")).toStrictEqual([
      "Categorized 1 20%",
      "Prioritized 1 20%",
      "Has notes 1 20%",
      "Has resources 1 20%",
    ]);
    expect(await rows("Categories")).toStrictEqual(["Uncategorized 4 80%", "Tools 1 20%"]);
    expect(await rows("Providers")).toStrictEqual(["Provider not specified 1 100%"]);
    expect(await rows("Environments")).toStrictEqual(["Environment not specified 1 100%"]);
    expect(await rows("Completed actions")).toStrictEqual([
      "nightly backup 1",
      "Project protected 1",
      "Project published 1",
      "Project moved to Trash 1",
    ]);

    const ranking = async (card: string) =>
      (await current.getByRole("region", { name: card, exact: true }).getByRole("listitem").allInnerTexts()).map(flat);
    const largest = await ranking("Largest footprint");
    expect(largest.slice(0, 2)).toStrictEqual(["1 alpha builds 200 KB", "2 beta GitHub 100 KB"]);
    expect(await ranking("Most starred")).toStrictEqual(["1 alpha TypeScript 5 ★", "2 beta Rust 2 ★"]);
    expect(await ranking("Recently pushed")).toStrictEqual(["1 alpha TypeScript 3d ago", "2 beta Rust 10d ago"]);

    await expectAccessible(current);
    // The view scrolls inside the window: a tall window keeps every card in the screenshot.
    await current.setViewportSize({ width: 1600, height: 2600 });
    await keepScreenshot(current, "statistics-portfolio");
    await current.setViewportSize({ width: 1600, height: 1000 });
    await current.getByRole("button", { name: "Projects" }).click();
    await projectRow(current, "alpha").waitFor();
  });

  it("keeps each value of the summary strip on one line, the widest a size can be at every width", async () => {
    // 1,048,473 KB reads "1023.9 MB", the longest size without the incomplete mark.
    const host = (scenario.host = await startHost({
      token: "tok",
      github: { login: "octocat", tokens: ["tok"], repositories: [{ name: "huge", diskUsage: 1_048_473, stargazerCount: 1234 }] },
    }));
    const current = (scenario.page = await openPage(scenario.browser, host.url));
    await settled(current);
    await projectRow(current, "huge").waitFor();
    const footprint = current.getByRole("group", { name: "Total footprint", exact: true });
    expect(flat(await footprint.innerText())).toBe("Total footprint 1023.9 MB");
    for (const width of [1000, 1280, 1920]) {
      await current.setViewportSize({ width, height: 900 });
      for (const label of TILES) {
        const lines = await current.getByRole("group", { name: label, exact: true }).evaluate((tile) => {
          const value = tile.lastElementChild as HTMLElement;
          return Math.round(value.getBoundingClientRect().height / parseFloat(getComputedStyle(value).lineHeight));
        });
        expect(lines, `${label} at ${width} px`).toBe(1);
      }
    }
    await keepScreenshot(current, "statistics-strip-1920");
  });

  it("shows the empty card for an empty portfolio", async () => {
    const host = (scenario.host = await startHost());
    const current = (scenario.page = await openPage(scenario.browser, host.url));
    await dismissTokenDialog(current);
    await settled(current);
    expect(await current.getByRole("group", { name: "Projects", exact: true }).count()).toBe(0);
    await openStatistics(current);
    await current.getByText("No project statistics yet").waitFor();
    expect(await current.getByText("Add a workspace or connect GitHub, then refresh the project inventory.").isVisible()).toBe(true);
    expect(await current.getByText("Local coverage").count()).toBe(0);
    await expectAccessible(current);
    await keepScreenshot(current, "statistics-empty");
  });
});
