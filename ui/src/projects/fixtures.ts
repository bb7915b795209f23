// Small records for the page's unit tests: every field present, overridable per case.
import type { GitHealth, ProjectResource, Repo, ScanEntry } from "../shell/records";
import type { ProjectRow } from "./rows";

export function scanEntry(folder: string, extra: Partial<ScanEntry> = {}): ScanEntry {
  return {
    rootId: "main",
    rootLabel: "Main",
    folder,
    isGit: true,
    remote: null,
    gitHealth: null,
    hasReadme: false,
    language: null,
    languageColor: null,
    sourceSizeBytes: 0,
    sizeIncomplete: false,
    resourceSuggestions: [],
    discoveredAt: null,
    discoverySource: null,
    ...extra,
  };
}

export function repo(name: string, extra: Partial<Repo> = {}): Repo {
  return {
    name,
    description: null,
    isPrivate: false,
    isArchived: false,
    isFork: false,
    diskUsage: 0,
    stargazerCount: 0,
    pushedAt: "",
    url: `https://github.com/octo/${name}`,
    homepageUrl: null,
    language: null,
    languageColor: null,
    ...extra,
  };
}

export function projectRow(extra: Partial<ProjectRow> = {}): ProjectRow {
  return {
    id: "github:x",
    name: "x",
    repo: null,
    local: null,
    status: "unknown",
    matchProvenance: null,
    checkoutBlocked: false,
    ...extra,
  };
}

export function projectResource(extra: Partial<ProjectResource> = {}): ProjectResource {
  return {
    id: "r1",
    label: "Site",
    url: "https://example.test",
    kind: "website",
    provider: "",
    environment: null,
    notes: "",
    pinned: false,
    source: "manual",
    sourceKey: null,
    evidence: null,
    createdAt: 1,
    updatedAt: 1,
    ...extra,
  };
}

/// A clean Git state on `main` tracking `origin/main`, changed by `extra`.
export function gitHealth(extra: Partial<GitHealth> = {}): GitHealth {
  return { branch: "main", upstream: "origin/main", ahead: 0, behind: 0, dirty: false, detached: false, unborn: false, error: null, ...extra };
}
