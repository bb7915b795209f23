import { describe, expect, it } from "vitest";
import { projectResource, projectRow, repo, scanEntry } from "../projects/fixtures";
import type { MetadataStore, ProjectResource, ProjectResourceSuggestion } from "../shell/records";
import { emptyMetadataStore } from "./metadata";
import {
  applyResourceForm,
  canonicalResourceUrl,
  emptyResourceForm,
  fillProviderFromUrl,
  formFromResource,
  formFromSuggestion,
  nextResourceTimestamp,
  providerFromUrl,
  resourceFormProblems,
  resourceSuggestions,
  resourcesBadge,
  resourcesTooltip,
  saveProjectResources,
  sortResources,
  toggleResourcePin,
  validateResourceUrl,
} from "./resources";

function resource(id: string, extra: Partial<ProjectResource> = {}): ProjectResource {
  return projectResource({ id, label: id, url: `https://example.com/${id}`, createdAt: 1_700_000_000_000, updatedAt: 1_700_000_000_000, ...extra });
}

function suggestion(key: string, url: string | null, extra: Partial<ProjectResourceSuggestion> = {}) {
  return { key, label: key, url, kind: "hosting", provider: "", environment: null, source: "detected", evidence: `${key} file`, ...extra };
}

describe("validateResourceUrl", () => {
  it.each([
    ["", "Enter a URL"],
    ["   ", "Enter a URL"],
    [`https://example.com/${"a".repeat(2049 - 20)}`, "URLs cannot exceed 2,048 characters"],
    ["not a url", "Enter a valid URL"],
    ["ftp://example.com/file", "Use an HTTP or HTTPS URL"],
    ["javascript:alert(1)", "Use an HTTP or HTTPS URL"],
    ["file:///etc/passwd", "Use an HTTP or HTTPS URL"],
    ["https://user@example.com", "Remove embedded credentials from the URL"],
    ["https://:secret@example.com", "Remove embedded credentials from the URL"],
    ["  https://example.com/app  ", null],
    [`https://example.com/${"a".repeat(2048 - 20)}`, null],
  ])("%j gives %j", (url, message) => {
    expect(validateResourceUrl(url)).toBe(message);
  });
});

describe("providerFromUrl", () => {
  it.each([
    ["https://my-app.vercel.app", "Vercel"],
    ["https://vercel.com/team/app", "Vercel"],
    ["https://dash.cloudflare.com", "Cloudflare"],
    ["https://site.pages.dev", "Cloudflare"],
    ["https://console.aws.amazon.com/s3", "AWS"],
    ["https://console.cloud.google.com/run", "Google Cloud"],
    ["https://cloud.google.com", ""],
    ["https://demo.web.app", "Firebase"],
    ["https://octo.github.io/site", "GitHub"],
    ["HTTPS://APP.NETLIFY.APP", "Netlify"],
    ["https://notvercel.app", ""],
    ["https://vercel.app.evil.com", ""],
    ["https://example.com", ""],
    ["not a url", ""],
  ])("%s gives %j", (url, provider) => {
    expect(providerFromUrl(url)).toBe(provider);
  });
});

describe("canonicalResourceUrl", () => {
  it("ignores scheme and host case and a bare trailing slash, but not path case", () => {
    expect(canonicalResourceUrl("https://Example.com/")).toBe(canonicalResourceUrl("HTTPS://example.com"));
    expect(canonicalResourceUrl("https://example.com:443/a?q=1#x")).toBe("https://example.com/a?q=1#x");
    expect(canonicalResourceUrl("http://example.com:8080/")).toBe("http://example.com:8080");
    expect(canonicalResourceUrl("https://example.com/App")).not.toBe(canonicalResourceUrl("https://example.com/app"));
    expect(canonicalResourceUrl("  not a url ")).toBe("not a url");
  });
});

describe("sortResources", () => {
  it("puts pinned first, then orders by label and id in code units", () => {
    const list = [resource("b", { label: "alpha" }), resource("c", { label: "Zeta" }), resource("z", { label: "zed", pinned: true }), resource("a", { label: "alpha" })];
    expect(sortResources(list).map((item) => item.id)).toEqual(["z", "c", "a", "b"]);
  });
});

describe("resourceSuggestions", () => {
  const row = (homepageUrl: string | null, suggestions: ProjectResourceSuggestion[]) =>
    projectRow({ repo: repo("app", { homepageUrl }), local: scanEntry("app", { resourceSuggestions: suggestions }) });

  it("puts a valid homepage first and drops an invalid one", () => {
    const listed = resourceSuggestions(row(" https://app.vercel.app ", [suggestion("vercel", null)]), []);
    expect(listed[0]).toEqual({
      key: "github:homepage",
      label: "Project website",
      url: "https://app.vercel.app",
      kind: "website",
      provider: "Vercel",
      environment: null,
      source: "github",
      evidence: "GitHub repository homepage",
    });
    expect(listed.map((item) => item.key)).toEqual(["github:homepage", "vercel"]);
    expect(resourceSuggestions(row("ftp://x.example", []), [])).toEqual([]);
  });

  it("drops what is saved and keeps the first of each key and address", () => {
    const suggestions = [
      suggestion("pkg", "https://app.example.com"),
      suggestion("netlify", null),
      suggestion("sentry", null),
      suggestion("docs", "https://docs.example.com/"),
      suggestion("docs", "https://DOCS.example.com"),
      suggestion("other", "https://docs.example.com/guide"),
      suggestion("moved", "https://old.example.com"),
    ];
    const saved = [
      resource("1", { url: "https://APP.example.com/" }), // same address, any source key
      resource("2", { url: "https://app.netlify.com/x", sourceKey: "netlify" }), // key saved, suggestion has no URL
      resource("3", { url: "https://new.example.com", sourceKey: "moved" }), // key saved with another URL
    ];
    expect(resourceSuggestions(row(null, suggestions), saved).map((item) => [item.key, item.url])).toEqual([
      ["sentry", null],
      ["docs", "https://docs.example.com/"],
      ["other", "https://docs.example.com/guide"],
      ["moved", "https://old.example.com"],
    ]);
  });
});

describe("resource form", () => {
  it("reports each field's problem, a duplicate address taking precedence", () => {
    const working = [resource("a", { url: "https://Example.com/" })];
    expect(resourceFormProblems({ ...emptyResourceForm, url: "https://example.com" }, working)).toEqual({
      label: "Enter a label",
      url: "This URL is already saved for the project",
      provider: null,
      notes: null,
    });
    const long = { ...emptyResourceForm, label: "x".repeat(81), url: "", provider: "p".repeat(81), notes: "n".repeat(501) };
    expect(resourceFormProblems(long, working)).toEqual({
      label: "Labels cannot exceed 80 characters",
      url: "Enter a URL",
      provider: "Providers cannot exceed 80 characters",
      notes: "Notes cannot exceed 500 characters",
    });
    // Editing the resource itself is not a duplicate.
    expect(resourceFormProblems(formFromResource(working[0]), working).url).toBeNull();
  });

  it("fills an empty provider only from a valid address", () => {
    expect(fillProviderFromUrl({ ...emptyResourceForm, url: "https://x.vercel.app" }).provider).toBe("Vercel");
    expect(fillProviderFromUrl({ ...emptyResourceForm, url: "ftp://x.vercel.app" }).provider).toBe("");
    expect(fillProviderFromUrl({ ...emptyResourceForm, url: "https://x.vercel.app", provider: "Mine" }).provider).toBe("Mine");
  });

  it("adds a reviewed suggestion with its origin, trimmed, at the current time", () => {
    const form = { ...formFromSuggestion(suggestion("pkg", "https://a.example.com", { environment: "production" })), label: " Site " };
    const [added] = applyResourceForm([], form, 5_000_000_000_000, () => "id-1");
    expect(added).toMatchObject({
      id: "id-1",
      label: "Site",
      source: "detected",
      sourceKey: "pkg",
      evidence: "pkg file",
      environment: "production",
      createdAt: 5_000_000_000_000,
      updatedAt: 5_000_000_000_000,
    });
  });

  it("turns an edited suggestion manual only when its address changes", () => {
    const detected = resource("d", { source: "detected", sourceKey: "pkg", evidence: "package.json", url: "https://a.example.com" });
    const sameUrl = applyResourceForm([detected], { ...formFromResource(detected), label: "New", url: "https://A.example.com/" }, 0);
    expect(sameUrl[0]).toMatchObject({ source: "detected", sourceKey: "pkg", evidence: "package.json", label: "New" });
    const moved = applyResourceForm([detected], { ...formFromResource(detected), url: "https://b.example.com", provider: "" }, 0);
    expect(moved[0]).toMatchObject({ source: "manual", sourceKey: null, evidence: null, provider: "" });
    expect(moved[0].createdAt).toBe(detected.createdAt);
  });

  it("never moves a stamp backwards when the clock is behind", () => {
    const future = resource("f", { createdAt: 9_000_000_000_000, updatedAt: 9_500_000_000_000 });
    expect(nextResourceTimestamp(future, 1_000)).toBe(9_500_000_000_000);
    expect(nextResourceTimestamp(future, 9_900_000_000_000)).toBe(9_900_000_000_000);
    const [pinned] = toggleResourcePin([future], "f", 1_000);
    expect(pinned).toMatchObject({ pinned: true, updatedAt: 9_500_000_000_000 });
  });
});

describe("saveProjectResources", () => {
  it("writes the sorted list under the row's keys and leaves the rest of the entry and the store alone", () => {
    const store: MetadataStore = {
      ...emptyMetadataStore,
      projects: {
        "local:main:app": { categoryId: "category-1", tagIds: ["t", "t"], roleId: null, priority: 2, pillarIds: [], notes: " n ", resources: [] },
        "github:other/thing": { categoryId: null, tagIds: ["x", "x"], roleId: null, priority: null, pillarIds: [], notes: " keep ", resources: [] },
      },
    };
    const row = projectRow({ repo: repo("App"), local: scanEntry("App") });
    const saved = saveProjectResources(store, "octo", row, [resource("b", { label: " B ", sourceKey: " " }), resource("a", { pinned: true })]);
    for (const key of ["local:main:app", "github:octo/app"]) {
      expect(saved.projects[key]).toMatchObject({ categoryId: "category-1", tagIds: ["t"], priority: 2, notes: "n" });
      expect(saved.projects[key].resources.map((item) => [item.id, item.label, item.sourceKey])).toEqual([["a", "a", null], ["b", "B", null]]);
    }
    expect(saved.projects["github:other/thing"]).toEqual(store.projects["github:other/thing"]);
    expect(store.projects["local:main:app"].resources).toEqual([]);
  });
});

describe("menu wording", () => {
  it.each([
    [1, 0, "1 saved project resource"],
    [3, 2, "3 saved project resources"],
    [0, 1, "1 resource suggestion available"],
    [0, 0, "Add project resources"],
  ])("%i saved, %i suggested: %s", (saved, suggested, text) => {
    expect(resourcesTooltip(saved, suggested)).toBe(text);
  });

  it("caps the badge above 99", () => {
    expect([resourcesBadge(99), resourcesBadge(100)]).toEqual(["99", "99+"]);
  });
});
