import { describe, expect, it } from "vitest";
import { emptyMetadataEntry, emptyMetadataStore, metadataSearchWords } from "../organization/metadata";
import type { GitHealth, ProjectMetadata, Repo } from "../shell/records";
import { gitHealth, projectRow, repo, scanEntry } from "./fixtures";
import type { ProjectRow } from "./rows";
import {
  compareProjects,
  countMetadataFilters,
  countQueues,
  emptyMetadataFilters,
  filterAndSortRows,
  healthScore,
  healthWords,
  matchesMetadataFilters,
  matchesQueue,
  searchTexts,
  toggleCategoryFilter,
  toggleTagFilter,
  type MetadataFilters,
  type SortKey,
  type TableFilterState,
  type WorkQueue,
} from "./tableModel";

const health = gitHealth;

/// A row with a local Git project of the given health and an origin remote.
function gitRow(name: string, gitHealth: Partial<GitHealth> | null, extra: Partial<ProjectRow> = {}): ProjectRow {
  return projectRow({
    id: `local:main:${name}`,
    name,
    status: "other-remote",
    local: scanEntry(name, { remote: `git@github.com:octo/${name}.git`, gitHealth: gitHealth && health(gitHealth) }),
    ...extra,
  });
}

function repoRow(name: string, extra: Partial<Repo> = {}): ProjectRow {
  return projectRow({ id: `github:${name}`, name, repo: repo(name, extra), status: "github-only" });
}

function entry(extra: Partial<ProjectMetadata> = {}): ProjectMetadata {
  return { ...structuredClone(emptyMetadataEntry), ...extra };
}

const none = new Set<string>();

describe("healthScore", () => {
  it.each([
    ["a Git error", { error: "bad object", detached: true }, 100],
    ["a detached head", { detached: true, behind: 3 }, 90],
    ["3 behind", { behind: 3, dirty: true }, 73],
    ["15 behind", { behind: 15 }, 80],
    ["uncommitted changes", { dirty: true, ahead: 2 }, 60],
    ["1 ahead", { ahead: 1 }, 51],
    ["20 ahead", { ahead: 20 }, 59],
    ["no upstream", { upstream: null }, 40],
    ["an unborn repository", { upstream: null, unborn: true }, 30],
    ["a clean tracked branch", {}, 0],
    ["an empty error text", { error: "" }, 0],
    ["a Git project without health", null, 0],
  ])("%s", (_label, gitHealth, score) => {
    expect(healthScore(gitRow("p", gitHealth))).toBe(score);
  });

  it("scores a folder without Git 20 and a repository without local project 0", () => {
    expect(healthScore(projectRow({ local: scanEntry("plain", { isGit: false }) }))).toBe(20);
    expect(healthScore(repoRow("remote-only"))).toBe(0);
  });
});

describe("work queues", () => {
  const noRemote = (gitHealth: Partial<GitHealth>) =>
    projectRow({ status: "no-remote", local: scanEntry("n", { gitHealth: health(gitHealth) }) });
  it.each<[string, ProjectRow, WorkQueue, boolean]>([
    ["a folder without Git", projectRow({ status: "no-git", local: scanEntry("f", { isGit: false }) }), "setup", true],
    ["a project without remote", noRemote({ upstream: null }), "setup", true],
    ["an unborn project with another remote", gitRow("u", { unborn: true, upstream: null }), "setup", true],
    ["a born project with another remote", gitRow("b", {}), "setup", false],
    ["a clean project without upstream and remote", noRemote({ upstream: null }), "no-upstream", false],
    ["a project with remote and no upstream", gitRow("r", { upstream: null }), "no-upstream", true],
    ["an unborn project with remote", gitRow("r", { upstream: null, unborn: true }), "no-upstream", false],
    ["a detached project without upstream", gitRow("r", { upstream: null, detached: true }), "no-upstream", false],
    ["a detached head", gitRow("d", { detached: true }), "git-problem", true],
    ["a Git error", gitRow("e", { error: "broken" }), "git-problem", true],
    ["uncommitted changes", gitRow("c", { dirty: true }), "dirty", true],
    ["commits to push", gitRow("a", { ahead: 2 }), "ahead", true],
    ["commits to pull", gitRow("b", { behind: 1 }), "behind", true],
    ["a repository without local project", repoRow("x"), "behind", false],
  ])("%s is in %s: %s", (_label, row, queue, expected) => {
    expect(matchesQueue(row, entry(), queue)).toBe(expected);
  });

  it("counts each row once per queue and leaves rows without an entry out of uncategorized", () => {
    const rows = [gitRow("a", { dirty: true, ahead: 1 }), gitRow("b", { upstream: null }), repoRow("c")];
    const entries = new Map([
      ["local:main:a", entry()],
      ["local:main:b", entry({ categoryId: "cat" })],
    ]);
    expect(countQueues(rows, entries)).toEqual({
      setup: 0,
      dirty: 1,
      ahead: 1,
      behind: 0,
      noUpstream: 1,
      gitProblem: 0,
      uncategorized: 1,
    });
  });
});

describe("compareProjects", () => {
  const order = (rows: ProjectRow[], sort: SortKey, direction?: "asc" | "desc", favorites = none, pinned = none) =>
    [...rows].sort((a, b) => compareProjects(a, b, sort, favorites, pinned, direction)).map((row) => row.name);

  it("keeps a pinned row first under every key and direction", () => {
    const rows = [gitRow("worst", { error: "x" }), gitRow("best", {}), gitRow("mid", { dirty: true })];
    const pinned = new Set(["local:main:best"]);
    expect(order(rows, "health", "desc", none, pinned)).toEqual(["best", "worst", "mid"]);
    expect(order(rows, "health", "asc", none, pinned)).toEqual(["best", "mid", "worst"]);
    expect(order(rows, "favorite", undefined, new Set(["local:main:mid"]), pinned)).toEqual(["best", "mid", "worst"]);
  });

  it("puts rows without a push time last under the latest push, never-pushed repositories included", () => {
    const rows = [
      gitRow("local-only", {}),
      repoRow("never", { pushedAt: "" }),
      repoRow("old", { pushedAt: "2023-01-01T00:00:00Z" }),
      repoRow("new", { pushedAt: "2024-06-01T00:00:00Z" }),
    ];
    expect(order(rows, "pushed")).toEqual(["new", "old", "local-only", "never"]);
    expect(order(rows, "pushed", "asc")).toEqual(["local-only", "never", "old", "new"]);
  });

  it("puts repositories without local project last under recently added", () => {
    const added = (name: string, discoveredAt: number) =>
      projectRow({ id: name, name, local: scanEntry(name, { discoveredAt }) });
    const rows = [repoRow("remote"), added("older", 1_600_000_000_000), added("newer", 1_700_000_000)];
    expect(order(rows, "added")).toEqual(["newer", "older", "remote"]);
  });

  it.each<[SortKey, string[]]>([
    ["name", ["alpha", "Beta", "gamma"]],
    ["size", ["gamma", "Beta", "alpha"]],
    ["stars", ["alpha", "Beta", "gamma"]],
    ["language", ["alpha", "gamma", "Beta"]],
  ])("orders by %s in its default direction", (sort, names) => {
    const rows = [
      repoRow("gamma", { diskUsage: 3, stargazerCount: 0, language: "Go" }),
      repoRow("alpha", { diskUsage: 1, stargazerCount: 5, language: "C" }),
      projectRow({ id: "local:main:beta", name: "Beta", local: scanEntry("Beta", { sourceSizeBytes: 2048, language: "Rust" }) }),
    ];
    expect(order(rows, sort)).toEqual(names);
  });

  it("breaks ties by name ascending in both directions", () => {
    const rows = [repoRow("b"), repoRow("c"), repoRow("a")];
    expect(order(rows, "stars", "desc")).toEqual(["a", "b", "c"]);
    expect(order(rows, "stars", "asc")).toEqual(["a", "b", "c"]);
  });

  it("puts favourites or local projects first, then the latest push, then the name", () => {
    const rows = [
      repoRow("c", { pushedAt: "2024-01-01T00:00:00Z" }),
      repoRow("b", { pushedAt: "2024-05-01T00:00:00Z" }),
      gitRow("a", {}),
    ];
    expect(order(rows, "favorite", "asc", new Set(["github:c"]))).toEqual(["c", "b", "a"]);
    expect(order(rows, "local")).toEqual(["a", "b", "c"]);
  });
});

describe("organization filters", () => {
  const filters = (extra: Partial<MetadataFilters>): MetadataFilters => ({ ...emptyMetadataFilters, ...extra });
  const tagged = entry({ tagIds: ["web", "api"], categoryId: "apps", pillarIds: ["growth"], priority: 2 });
  const bare = entry();

  it.each<[string, Partial<MetadataFilters>, boolean, boolean]>([
    ["no filter", {}, true, true],
    ["a category", { categoryIds: ["apps"] }, true, false],
    ["uncategorized", { categoryIds: ["__uncategorized__"] }, false, true],
    ["untagged or web, all", { tagIds: ["__untagged__", "web"] }, true, true],
    ["web and docs, all", { tagIds: ["web", "docs"] }, false, false],
    ["web or docs, any", { tagIds: ["web", "docs"], tagMode: "any" }, true, false],
    ["untagged alone", { tagIds: ["__untagged__"] }, false, true],
    ["a role", { roleIds: ["lead"] }, false, false],
    ["no role", { roleIds: ["__no_role__"] }, true, true],
    ["priority 2", { priorities: [2] }, true, false],
    ["no priority", { priorities: [0] }, false, true],
    ["growth or nothing", { pillarIds: ["__no_pillar__", "growth", "reach"] }, true, true],
    ["reach", { pillarIds: ["reach"] }, false, false],
  ])("%s", (_label, extra, taggedPasses, barePasses) => {
    expect([matchesMetadataFilters(tagged, filters(extra)), matchesMetadataFilters(bare, filters(extra))]).toEqual([
      taggedPasses,
      barePasses,
    ]);
  });

  it("toggles a chip alone, adds it with the modifier, and removes it when present", () => {
    const any = filters({ tagIds: ["web"], tagMode: "any", categoryIds: ["a"] });
    expect(toggleTagFilter(any, "api")).toMatchObject({ tagIds: ["api"], tagMode: "all" });
    expect(toggleTagFilter(any, "api", true)).toMatchObject({ tagIds: ["web", "api"], tagMode: "any" });
    expect(toggleTagFilter(any, "web", true).tagIds).toEqual([]);
    expect(toggleCategoryFilter(any, "b").categoryIds).toEqual(["b"]);
    expect(toggleCategoryFilter(any, "b", true).categoryIds).toEqual(["a", "b"]);
    expect(countMetadataFilters(filters({ tagIds: ["a", "b"], priorities: [0], pillarIds: ["p"] }))).toBe(4);
  });
});

describe("search texts", () => {
  it("describes Git state in words", () => {
    expect(healthWords(gitRow("p", { branch: "Main", dirty: true, ahead: 2, behind: 1, error: "Bad" }))).toBe(
      "main origin/main dirty modified changes ahead unpushed 2 behind 1 git error bad",
    );
    expect(healthWords(gitRow("p", { branch: null, upstream: null, detached: true, unborn: true }))).toBe(
      "clean detached head unborn no commits",
    );
    expect(healthWords(repoRow("x"))).toBe("");
  });

  it("lists name, folder, description, remote, status label, health and organization words", () => {
    const row = { ...gitRow("Tool", {}), repo: repo("Tool", { description: "A CLI" }), status: "local-github" as const };
    const organizationWords = (given: ProjectMetadata) => (given.categoryId === "c" ? ["Apps", "", "Web"] : ["wrong entry"]);
    expect(searchTexts(row, entry({ categoryId: "c" }), organizationWords)).toEqual([
      "tool",
      "tool",
      "a cli",
      "git@github.com:octo/tool.git",
      "local + github",
      "main origin/main clean",
      "apps  web",
    ]);
  });
});

describe("search of text from outside", () => {
  const hostile = { ...gitRow("rlo-\u202Egpj.exe", {}), repo: repo("rlo-\u202Egpj.exe", { description: "Tab\there \u200B" }) };
  const plain = gitRow("rlo-gpj", {});
  const rows = [hostile, plain];
  const texts = new Map(rows.map((row) => [row.id, searchTexts(row, entry({}), () => [])]));
  const found = (search: string) =>
    filterAndSortRows(rows, { search, visibility: "all", showArchived: true, showForks: true, sort: "name", sortDirection: "asc", metadataFilters: emptyMetadataFilters, actionFilter: "all" }, new Map(), texts, none, none).map((row) => row.id);

  it.each([
    ["the name typed as it is shown", "rlo-\\u{202E}gpj.exe", [hostile.id]],
    ["the shown escape in lower case", "\\u{202e}gpj", [hostile.id]],
    ["the name as it is written", "rlo-\u202Egpj", [hostile.id]],
    ["a description as it is shown", "here \\u{200B}", [hostile.id]],
    ["what both hold", "rlo-", [plain.id, hostile.id]],
  ])("finds %s", (_case, search, ids) => {
    expect(found(search)).toEqual(ids);
  });
});

describe("search of organization words", () => {
  const store = {
    ...emptyMetadataStore,
    tags: [{ id: "t", label: "two\nlines", color: "#3987e5", description: "", order: 0 }],
    categories: [{ id: "c", label: "a  b", color: "#3987e5", description: "", order: 0 }],
  };
  const bare = gitRow("bare", {});
  const tagged = gitRow("tagged", {});
  const spaced = gitRow("spaced", {});
  const doubled = gitRow("x  y", {});
  const entries = new Map([
    [bare.id, entry({})],
    [tagged.id, entry({ tagIds: ["t"], notes: "n" })],
    [spaced.id, entry({ categoryId: "c" })],
    [doubled.id, entry({})],
  ]);
  const rows = [bare, tagged, spaced, doubled];
  const words = metadataSearchWords(store);
  const texts = new Map(rows.map((row) => [row.id, searchTexts(row, entries.get(row.id)!, words)]));
  const found = (search: string) =>
    filterAndSortRows(rows, { search, visibility: "all", showArchived: true, showForks: true, sort: "name", sortDirection: "asc", metadataFilters: emptyMetadataFilters, actionFilter: "all" }, entries, texts, none, none).map((row) => row.name);

  it.each([
    ["an escaped space only where a shown name holds one", "\\u{0020}", ["spaced", "x  y"]],
    ["a label's line break as it is shown", "two\\u{000a}lines", ["tagged"]],
    ["a label as it is written", "two\nlines", ["tagged"]],
    ["no escape for the spaces between words", "\\u{0020}\\u{0020}", []],
  ])("finds %s", (_case, search, names) => {
    expect(found(search)).toEqual(names);
  });
});

describe("filterAndSortRows", () => {
  const state = (extra: Partial<TableFilterState> = {}): TableFilterState => ({
    search: "",
    visibility: "all",
    showArchived: true,
    showForks: true,
    sort: "name",
    sortDirection: "asc",
    metadataFilters: emptyMetadataFilters,
    actionFilter: "all",
    ...extra,
  });
  const rows = [
    repoRow("public"),
    repoRow("secret", { isPrivate: true }),
    repoRow("archived", { isArchived: true }),
    repoRow("fork", { isFork: true }),
    gitRow("myapp", { dirty: true }),
  ];
  const entries = new Map(rows.map((row) => [row.id, entry({ categoryId: row.name === "public" ? "c" : null })]));
  const texts = new Map(rows.map((row) => [row.id, searchTexts(row, entries.get(row.id)!, () => [])]));
  const visible = (extra: Partial<TableFilterState>, pinned = none) =>
    filterAndSortRows(rows, state(extra), entries, texts, none, pinned).map((row) => row.name);

  it.each<[string, Partial<TableFilterState>, string[]]>([
    ["everything", {}, ["archived", "fork", "myapp", "public", "secret"]],
    ["public repositories", { visibility: "public" }, ["archived", "fork", "public"]],
    ["private repositories", { visibility: "private" }, ["secret"]],
    ["no archived or forks", { showArchived: false, showForks: false }, ["myapp", "public", "secret"]],
    ["a queue", { actionFilter: "dirty" }, ["myapp"]],
    ["an organization filter", { metadataFilters: { ...emptyMetadataFilters, categoryIds: ["c"] } }, ["public"]],
    ["a trimmed, case-blind query", { search: "  App " }, ["myapp"]],
    ["a query on the status label", { search: "github only" }, ["archived", "fork", "public", "secret"]],
    ["descending names", { sortDirection: "desc" }, ["secret", "public", "myapp", "fork", "archived"]],
  ])("shows %s", (_label, extra, names) => {
    expect(visible(extra)).toEqual(names);
  });

  it("sorts the filtered rows with pins first", () => {
    expect(visible({ visibility: "public" }, new Set(["github:public"]))).toEqual(["public", "archived", "fork"]);
  });
});
