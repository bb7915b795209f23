import { describe, expect, it } from "vitest";
import type { ProjectCatalog } from "../shell/records";
import { gitHealth, projectRow, repo, scanEntry } from "./fixtures";
import {
  agentSessionsFor,
  buildProjectRows,
  changeKey,
  emptyCatalog,
  keepUnchangedRows,
  linkForLocal,
  linksForLogin,
  localKey,
  parseGitRemote,
  protectionForRow,
  sessionKey,
  type LoginLink,
  type ProjectRow,
} from "./rows";

const origin = (name: string, owner = "octo") => `git@github.com:${owner}/${name}.git`;

/// The parts of a row the joining decides, for compact expectations.
function summary(rows: ProjectRow[]) {
  return rows.map((row) => {
    const brief: Record<string, unknown> = {
      id: row.id,
      local: row.local ? `${row.local.rootId}/${row.local.folder}` : null,
      status: row.status,
      via: row.matchProvenance,
    };
    if (row.checkoutBlocked) brief.blocked = true;
    if ("linkOverride" in row) brief.override = row.linkOverride;
    return brief;
  });
}

describe("parseGitRemote", () => {
  const demo = { host: "github.com", owner: "octo", name: "Demo" };
  it.each([
    ["web address", "https://github.com/Octo/Demo", demo],
    ["web address with .git and trailing slash", "https://github.com/octo/Demo.git/", demo],
    ["ssh with user and port", "ssh://git@github.com:22/octo/Demo.git", demo],
    ["git scheme", "git://github.com/octo/Demo.git", demo],
    ["scp-like form", "git@github.com:octo/Demo.git", demo],
    ["scp-like form with a trailing slash after .git", "git@github.com:octo/Demo.git/", demo],
    ["upper-case host", "ssh://git@GitHub.com/octo/Demo", demo],
    ["another host", "https://gitlab.example/team/Demo.git", { host: "gitlab.example", owner: "team", name: "Demo" }],
    [".GIT is not stripped", "https://github.com/octo/Demo.GIT", { ...demo, name: "Demo.GIT" }],
  ])("%s", (_label, text, expected) => {
    expect(parseGitRemote(text)).toEqual(expected);
  });

  it.each([
    ["a third path segment", "https://github.com/octo/demo/tree"],
    ["a nested group", "git@gitlab.example:group/sub/demo.git"],
    ["one segment", "https://github.com/octo"],
    ["another scheme", "git+ssh://git@github.com/octo/demo.git"],
    ["a file address", "file:///srv/git/octo/demo.git"],
    ["another user in the scp-like form", "deploy@github.com:octo/demo.git"],
    ["two trailing slashes in the scp-like form", "git@github.com:octo/demo.git//"],
    ["a local path", "/srv/git/octo/demo.git"],
    ["a name that is only .git", "https://github.com/octo/.git"],
    ["an empty text", ""],
  ])("gives nothing for %s", (_label, text) => {
    expect(parseGitRemote(text)).toBeNull();
  });
});

describe("the keys of a local project", () => {
  it("keeps the row key, the session key and the change key apart", () => {
    const local = { rootId: "Root", folder: "MyApp" };
    expect(localKey(local)).toBe("Root:myapp");
    expect(sessionKey(local)).toBe("Root\0MyApp");
    expect(changeKey(local)).toBe("Root\0myapp");
  });
});

describe("buildProjectRows", () => {
  it("before the first scan gives one unknown row per repository and no local rows", () => {
    const rows = buildProjectRows([scanEntry("alpha")], [repo("Alpha"), repo("beta")], "octo", false);
    expect(summary(rows)).toEqual([
      { id: "github:alpha", local: null, status: "unknown", via: null },
      { id: "github:beta", local: null, status: "unknown", via: null },
    ]);
  });

  it.each([
    ["not a Git repository", { isGit: false }, "no-git"],
    ["a Git repository without remote", {}, "no-remote"],
    ["a remote of another owner", { remote: origin("myapp", "someone") }, "other-remote"],
  ])("joins a folder by name ignoring case; with %s the row has the local status", (_label, extra, status) => {
    const rows = buildProjectRows([scanEntry("MyApp", extra)], [repo("myapp")], "octo");
    expect(summary(rows)).toEqual([{ id: "github:myapp", local: "main/MyApp", status, via: "folder-name" }]);
  });

  it("joins by origin remote before folder name, and the owner's case does not matter", () => {
    const rows = buildProjectRows(
      [scanEntry("x"), scanEntry("y", { remote: origin("X", "OCTO") })],
      [repo("x")],
      "Octo",
    );
    expect(summary(rows)).toEqual([
      { id: "github:x", local: "main/y", status: "local-github", via: "remote" },
      { id: "local:main:x", local: "main/x", status: "no-remote", via: null },
    ]);
  });

  it("gives each repository one local project, the first in scan order", () => {
    const rows = buildProjectRows(
      [scanEntry("app", { rootId: "a" }), scanEntry("APP", { rootId: "b" })],
      [repo("app")],
      "octo",
    );
    expect(summary(rows)).toEqual([
      { id: "github:app", local: "a/app", status: "no-remote", via: "folder-name" },
      { id: "local:b:app", local: "b/APP", status: "no-remote", via: null },
    ]);
  });

  it("follows the first link of a local project and keeps linked projects out of the other passes", () => {
    const links: LoginLink[] = [
      { rootId: "main", folder: "Linked", repository: "target" },
      { rootId: "main", folder: "linked", repository: "other" },
      { rootId: "main", folder: "apart", repository: null },
      { rootId: "main", folder: "gone", repository: "missing" },
    ];
    const rows = buildProjectRows(
      [
        scanEntry("linked", { remote: origin("other") }),
        scanEntry("apart", { remote: origin("apart") }),
        scanEntry("gone"),
      ],
      [repo("target"), repo("other"), repo("apart"), repo("gone")],
      "octo",
      true,
      "main",
      links,
    );
    expect(summary(rows)).toEqual([
      { id: "github:target", local: "main/linked", status: "other-remote", via: "explicit", override: "target" },
      { id: "github:other", local: null, status: "github-only", via: null },
      { id: "github:apart", local: null, status: "github-only", via: null, blocked: true },
      { id: "github:gone", local: null, status: "github-only", via: null, blocked: true },
      { id: "local:main:apart", local: "main/apart", status: "other-remote", via: null, override: null },
      { id: "local:main:gone", local: "main/gone", status: "no-remote", via: null, override: "missing" },
    ]);
  });

  it("lets an explicit link win a repository that a remote also names", () => {
    const rows = buildProjectRows(
      [scanEntry("first", { remote: origin("demo") }), scanEntry("chosen")],
      [repo("demo")],
      "octo",
      true,
      null,
      [{ rootId: "main", folder: "chosen", repository: "DEMO" }],
    );
    expect(summary(rows)).toEqual([
      { id: "github:demo", local: "main/chosen", status: "no-remote", via: "explicit", override: "DEMO" },
      { id: "local:main:first", local: "main/first", status: "other-remote", via: null },
    ]);
  });

  it("blocks a checkout only for folders of the default root, or of every root without one", () => {
    const entries = [scanEntry("tool", { rootId: "side" })];
    const links = [{ rootId: "side", folder: "tool", repository: null }];
    const blocked = (defaultRootId: string | null) =>
      buildProjectRows(entries, [repo("tool")], "octo", true, defaultRootId, links)[0].checkoutBlocked;
    expect(blocked("main")).toBe(false);
    expect(blocked("side")).toBe(true);
    expect(blocked(null)).toBe(true);
  });

  it("without a login joins nothing by remote", () => {
    const rows = buildProjectRows([scanEntry("local-name", { remote: origin("demo") })], [repo("demo")], "");
    expect(summary(rows).map((row) => row.status)).toEqual(["github-only", "other-remote"]);
  });
});

describe("catalog look-ups", () => {
  const catalog: ProjectCatalog = {
    ...emptyCatalog,
    links: [
      { owner: "someone", local: { rootId: "main", folder: "app" }, repository: "theirs", updatedAt: 1 },
      { owner: "octo", local: { rootId: "main", folder: "App" }, repository: "mine", updatedAt: 2 },
      { owner: "octo", local: { rootId: "main", folder: "app" }, repository: "later", updatedAt: 3 },
    ],
    protections: [
      { local: null, github: { owner: "someone", name: "demo" }, reason: "theirs", updatedAt: 1 },
      { local: null, github: { owner: "Octo", name: "DEMO" }, reason: "by repository", updatedAt: 2 },
      { local: { rootId: "main", folder: "APP" }, github: null, reason: "by folder", updatedAt: 3 },
    ],
    agentSessions: [
      { id: "1", local: { rootId: "main", folder: "App" }, agent: "claude", name: "a", createdAt: 1, lastOpenedAt: 1 },
      { id: "2", local: { rootId: "main", folder: "app" }, agent: "claude", name: "b", createdAt: 1, lastOpenedAt: 1 },
    ],
  };

  it("finds the links of the login ignoring case, in catalog order", () => {
    expect(linksForLogin(catalog, "OCTO")).toEqual([
      { rootId: "main", folder: "App", repository: "mine" },
      { rootId: "main", folder: "app", repository: "later" },
    ]);
    expect(linkForLocal(catalog, "Octo", { rootId: "main", folder: "APP" })?.repository).toBe("mine");
    expect(linkForLocal(catalog, "octo", { rootId: "other", folder: "app" })).toBeNull();
  });

  it("finds a protection by local key or by the login's repository", () => {
    expect(protectionForRow(catalog, "octo", projectRow({ local: scanEntry("app") }))?.reason).toBe("by folder");
    expect(protectionForRow(catalog, "octo", projectRow({ repo: repo("Demo") }))?.reason).toBe("by repository");
    expect(protectionForRow(catalog, "", projectRow({ repo: repo("demo") }))).toBeNull();
  });

  it("finds agent sessions by the folder exactly as written", () => {
    expect(agentSessionsFor(catalog, { rootId: "main", folder: "App" }).map((session) => session.id)).toEqual(["1"]);
  });
});

describe("keepUnchangedRows", () => {
  const build = ({ dirty }: { dirty: boolean }) =>
    buildProjectRows(
      [scanEntry("app", { gitHealth: gitHealth({ dirty }) }), scanEntry("tool"), scanEntry("notes", { isGit: false })],
      [repo("site")],
      "octo",
    );

  it("keeps the objects of rows whose data a rebuild left as it was", () => {
    const first = build({ dirty: false });
    const second = keepUnchangedRows(first, build({ dirty: true }));
    expect(second.map((row) => row.id)).toStrictEqual(first.map((row) => row.id));
    expect(second.map((row, index) => row === first[index])).toStrictEqual(
      first.map((row) => row.id !== "local:main:app"),
    );
    expect(second.find((row) => row.id === "local:main:app")!.local!.gitHealth!.dirty).toBe(true);
  });

  it("answers the previous list when nothing changed, and a new one when a row went or moved", () => {
    const first = build({ dirty: false });
    expect(keepUnchangedRows(first, build({ dirty: false }))).toBe(first);
    const shorter = keepUnchangedRows(first, build({ dirty: false }).slice(1));
    expect(shorter).not.toBe(first);
    expect(shorter.every((row) => first.includes(row))).toBe(true);
    const reversed = keepUnchangedRows(first, build({ dirty: false }).reverse());
    expect(reversed).not.toBe(first);
    expect(reversed).toStrictEqual([...first].reverse());
  });
});
