import { describe, expect, it } from "vitest";
import { emptyMetadataStore, primaryMetadataKey } from "../organization/metadata";
import { projectRow, repo, scanEntry } from "../projects/fixtures";
import { emptyCatalog } from "../projects/rows";
import type { ActivityEntry, MetadataStore, ProjectCatalog, ProjectMetadata, ProjectResource } from "../shell/records";
import {
  chartPalette,
  computeStatistics,
  fixedSlices,
  languageSegments,
  otherGrey,
  sharePercent,
  stripCounts,
  topDistribution,
  visibilitySlices,
} from "./statistics";

const DAY = 86_400_000;
const NOW = 1_700_000_000_000 + DAY;
const health = { branch: "main", upstream: "origin/main", ahead: 0, behind: 0, dirty: false, detached: false, unborn: false, error: null };

// Alpha: linked, its repository's size of 0 wins over the local size. Beta: local only, size walk
// incomplete. Gamma: GitHub only, never pushed. Delta: local, detached head.
const alpha = projectRow({
  id: "github:alpha",
  name: "alpha",
  status: "local-github",
  matchProvenance: "remote",
  repo: repo("alpha", { diskUsage: 0, stargazerCount: 5, isPrivate: true, language: "TypeScript", pushedAt: "2023-11-01T00:00:00Z" }),
  local: scanEntry("alpha", { remote: "git@github.com:octo/alpha.git", sourceSizeBytes: 9000, language: "JavaScript", gitHealth: { ...health, dirty: true, ahead: 2 } }),
});
const beta = projectRow({
  id: "local:main:beta",
  name: "beta",
  status: "no-remote",
  local: scanEntry("beta", { rootLabel: "Side", sourceSizeBytes: 2048, sizeIncomplete: true, language: "Rust", gitHealth: health }),
});
const gamma = projectRow({ id: "github:gamma", name: "gamma", status: "github-only", repo: repo("gamma", { diskUsage: 2, stargazerCount: 0 }) });
const delta = projectRow({
  id: "local:main:delta",
  name: "delta",
  status: "other-remote",
  local: scanEntry("delta", { remote: "https://gitlab.example/x.git", gitHealth: { ...health, detached: true, upstream: null } }),
});
const rows = [alpha, beta, gamma, delta];

function resource(extra: Partial<ProjectResource>): ProjectResource {
  return {
    id: "r", label: "Site", url: "https://alpha.example", kind: "website", provider: "", environment: null, notes: "",
    pinned: false, source: "manual", sourceKey: null, evidence: null, createdAt: 1, updatedAt: 1, ...extra,
  };
}
function entry(extra: Partial<ProjectMetadata>): ProjectMetadata {
  return { categoryId: null, tagIds: [], roleId: null, priority: null, pillarIds: [], notes: "", resources: [], ...extra };
}
const definition = (id: string, label: string, color: string) => ({ id, label, color, description: "", order: 0 });

const store: MetadataStore = {
  ...emptyMetadataStore,
  categories: [definition("web", "Web apps", "#111111")],
  tags: [definition("cli", "CLI", "#222222")],
  projects: {
    [primaryMetadataKey("octo", alpha)]: entry({
      categoryId: "web",
      priority: 2,
      tagIds: ["cli", "cli", "rust"],
      pillarIds: ["growth"],
      notes: "Ship it",
      resources: [resource({ provider: "  " }), resource({ kind: "database", provider: " Neon ", environment: "production", source: "detected" })],
    }),
    [primaryMetadataKey("octo", beta)]: entry({ categoryId: "ghost", notes: "   " }),
  },
};

function activity(action: string, timestamp: number): ActivityEntry {
  return { id: action + timestamp, timestamp, action, target: "x", outcome: "success", message: null };
}
const catalog: ProjectCatalog = {
  ...emptyCatalog,
  protections: [{ local: { rootId: "main", folder: "BETA" }, github: null, reason: null, updatedAt: 1 }],
  activity: [
    activity("publish", 1_700_000_000), // seconds, one day old
    activity("made-up-thing", 1_700_000_000_000), // milliseconds, one day old
    activity("publish", NOW - 31 * DAY),
  ],
};

describe("computeStatistics", () => {
  const stats = computeStatistics(rows, store, catalog, "octo", new Set(["github:alpha", "gone"]), new Set(["local:main:beta"]), NOW);

  it("counts the portfolio", () => {
    expect(stats).toMatchObject({
      totalProjects: 4,
      localProjects: 3,
      githubProjects: 2,
      matchedProjects: 1,
      needsAttention: 2,
      totalFootprintBytes: 2048 + 2048,
      footprintIncomplete: true,
      stars: 5,
      favorites: 1,
      pinned: 1,
      protectedProjects: 1,
      recentActivity: 2,
      resourceProjects: 1,
      resourceCount: 2,
    });
  });

  it("builds the fixed and ranked distributions", () => {
    const ids = (slices: { id: string; value: number }[]) => slices.map((slice) => [slice.id, slice.value]);
    expect(ids(stats.status)).toEqual([["local-github", 1], ["github-only", 1], ["no-remote", 1], ["other-remote", 1]]);
    expect(ids(stats.matching)).toEqual([["remote", 1], ["not-matched", 3]]);
    expect(ids(stats.gitSignals)).toEqual([["healthy", 1], ["dirty", 1], ["ahead", 1], ["problem", 1]]);
    expect(ids(stats.languages)).toEqual([["No language", 2], ["Rust", 1], ["TypeScript", 1]]);
    expect(ids(stats.workspaces)).toEqual([["Main", 2], ["Side", 1]]);
    expect(ids(stats.metadataCoverage)).toEqual([["category", 2], ["priority", 1], ["pillars", 1], ["notes", 1], ["resources", 1]]);
    expect(ids(stats.tags)).toEqual([["cli", 1], ["rust", 1]]);
    expect(stats.resourceProviders.map((slice) => slice.label)).toEqual(["Neon", "Provider not specified"]);
    expect(stats.resourceEnvironments.map((slice) => slice.label)).toEqual(["Production", "Environment not specified"]);
    expect(stats.resourceKinds.map((slice) => [slice.label, slice.color])).toEqual([
      ["Database", chartPalette[6]],
      ["Website", chartPalette[0]],
    ]);
  });

  it("labels from the document, and shows an unknown id by itself in its position's colour", () => {
    expect(stats.categories).toEqual([
      { id: "uncategorized", label: "Uncategorized", value: 2, color: otherGrey },
      { id: "ghost", label: "ghost", value: 1, color: chartPalette[1] },
      { id: "web", label: "Web apps", value: 1, color: "#111111" },
    ]);
    expect(stats.priorities.map((slice) => slice.label)).toEqual(["No priority", "Priority 2"]);
  });

  it("labels activity and colours it by first occurrence", () => {
    expect(stats.activityActions).toEqual([
      { id: "publish", label: "Project published", value: 2, color: chartPalette[0] },
      { id: "made-up-thing", label: "made up thing", value: 1, color: chartPalette[1] },
    ]);
  });

  it.each(["constructor", "toString", "hasOwnProperty", "__proto__"])("labels an action named %s by its own text", (action) => {
    const catalog: ProjectCatalog = { ...emptyCatalog, activity: [{ id: "x", timestamp: NOW, action, target: "t", outcome: "success", message: null }] };
    const [slice] = computeStatistics([alpha], emptyMetadataStore, catalog, "octo", new Set(), new Set(), NOW).activityActions;
    expect(slice).toEqual({ id: action, label: action, value: 1, color: chartPalette[0] });
  });

  it("ranks only rows with a value", () => {
    expect(stats.largestProjects).toEqual([
      { name: "beta", value: 2048, detail: "Side" },
      { name: "gamma", value: 2048, detail: "GitHub" },
    ]);
    expect(stats.mostStarred).toEqual([{ name: "alpha", value: 5, detail: "TypeScript" }]);
    expect(stats.recentlyPushed).toEqual([{ name: "alpha", value: Date.parse("2023-11-01T00:00:00Z"), detail: "TypeScript" }]);
  });

  it("reads every repository row as unknown before the first scan", () => {
    const before = computeStatistics([projectRow({ repo: repo("x") })], emptyMetadataStore);
    expect(before.status.map((slice) => slice.label)).toEqual(["Local status unknown"]);
    expect(sharePercent(before.localProjects, before.totalProjects)).toBe(0);
  });

  it("cuts rankings at seven, ties by name", () => {
    const many = ["h", "g", "f", "e", "d", "c", "b", "a"].map((name) =>
      projectRow({ id: name, name, repo: repo(name, { stargazerCount: name === "h" ? 9 : 1 }) }),
    );
    expect(computeStatistics(many, emptyMetadataStore).mostStarred.map((entry) => entry.name)).toEqual(["h", "a", "b", "c", "d", "e", "f"]);
  });
});

describe("distributions", () => {
  it("keeps the first eight and sums the rest as Other, ties by id", () => {
    const counts = new Map([["Go", 2], ["C", 2], ...[...Array(7)].map((_, i): [string, number] => [`L${i}`, 10 + i]), ["Zero", 0]]);
    const slices = topDistribution(counts);
    expect(slices.map((slice) => slice.id)).toEqual(["L6", "L5", "L4", "L3", "L2", "L1", "L0", "C", "other"]);
    expect(slices[8]).toEqual({ id: "other", label: "Other", value: 2, color: otherGrey });
    expect(slices[7].color).toBe(chartPalette[7]);
  });

  it("keeps fixed slices in definition order and drops empty ones", () => {
    expect(fixedSlices(new Map([["public", 3], ["private", 0]]), visibilitySlices)).toEqual([
      { id: "public", label: "Public", color: "#3987e5", value: 3 },
    ]);
  });

  it.each([
    [1, 3, 33],
    [2, 3, 67],
    [1, 8, 13],
    [5, 0, 0],
  ])("sharePercent(%i, %i) is %i", (value, total, share) => {
    expect(sharePercent(value, total)).toBe(share);
  });
});

describe("strip and language bar", () => {
  it("counts repositories and marks the incomplete footprint", () => {
    const archived = projectRow({ id: "github:old", repo: repo("old", { isArchived: true, isFork: true, isPrivate: true, stargazerCount: 2 }) });
    expect(stripCounts([...rows, archived])).toEqual({
      projects: 5, local: 3, github: 3, needsAttention: 2, privateRepos: 2, publicRepos: 1,
      archived: 1, forks: 1, footprintBytes: 4096, footprintIncomplete: true, stars: 7,
    });
  });

  it("orders languages by count, equal counts by first occurrence, the rest as Other", () => {
    const languages = ["Go", "Rust", "Go", "C", "D", "E", "F", "G", "H"];
    const segments = languageSegments(languages.map((language, i) => projectRow({ id: `r${i}`, local: scanEntry(`f${i}`, { language }) })));
    expect(segments.map((segment) => [segment.name, segment.count])).toEqual([
      ["Go", 2], ["Rust", 1], ["C", 1], ["D", 1], ["E", 1], ["F", 1], ["Other", 2],
    ]);
    expect(segments.map((segment) => segment.color)).toEqual([...chartPalette.slice(0, 6), otherGrey]);
  });
});
