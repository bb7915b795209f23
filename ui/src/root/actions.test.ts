import { afterEach, describe, expect, it } from "vitest";
import { repo } from "../projects/fixtures";
import { REPO_CACHE_KEY } from "../projects/preferences";
import type { Repo } from "../shell/records";
import { agentLaunchKey, launchAgent } from "./agentLaunch";
import { changeRepos, trashLocal } from "./batchActions";
import { setProjectLink } from "./catalogActions";
import { checkout } from "./checkout";
import { loadOrganization, reloadCatalog } from "./loaders";
import { openInVscode } from "./openActions";
import { saveMetadata } from "./settingsActions";
import { deferred, entry, fakeContext, scanResult, settle } from "./testing";

afterEach(() => localStorage.clear());


describe("repository batches", () => {
  it("removes the deleted repositories, caches the list and sums up the first failure", async () => {
    const h = fakeContext(
      {
        deleteRepo: ({ name }: { name: string }) => (name === "beta" ? Promise.reject("Must have admin rights") : null),
        loadProjectCatalog: () => Promise.reject("locked"),
      },
      { repos: [repo("alpha"), repo("beta"), repo("gamma"), repo("delta")] },
    );
    const result = await changeRepos(h.ctx, ["alpha", "beta", "gamma"], { kind: "delete" });
    expect(result.failed).toStrictEqual([{ name: "beta", error: "Must have admin rights" }]);
    expect((h.state.repos as Repo[]).map((r) => r.name)).toStrictEqual(["beta", "delta"]);
    expect(JSON.parse(localStorage.getItem(REPO_CACHE_KEY)!).repos.map((r: Repo) => r.name)).toStrictEqual(["beta", "delta"]);
    expect(h.calls.filter((c) => c.name === "deleteRepo").map((c) => c.args[0])).toContainEqual({ owner: "octo", name: "gamma" });
    // Read after each deletion, and once more at the end, whose failure alone is reported.
    expect(h.names().filter((name) => name === "loadProjectCatalog")).toHaveLength(3);
    expect(h.messages).toStrictEqual([
      ["Deleted 2, failed 1 (beta: Must have admin rights)", "error"],
      ["Deleted finished, but the activity log could not be refreshed: locked", "warning"],
    ]);
    expect(h.state.applyingChanges).toBe(false);
  });

  it("marks archived and private repositories", async () => {
    const h = fakeContext({ setArchived: null, setPrivate: null, loadProjectCatalog: {} }, { repos: [repo("alpha")] });
    await changeRepos(h.ctx, ["alpha"], { kind: "archive", archived: true });
    await changeRepos(h.ctx, ["alpha"], { kind: "visibility", isPrivate: true });
    expect(h.state.repos).toMatchObject([{ name: "alpha", isArchived: true, isPrivate: true }]);
    expect(h.messages.map(([m]) => m)).toStrictEqual(["Archived 1 repo", "Made private 1 repo"]);
  });
});

describe("Trash batch", () => {
  const targets = [
    { projectId: "local:b:alpha", rootId: "b", rootLabel: "Builds", folder: "alpha" },
    { projectId: "local:b:alpha", rootId: "b", rootLabel: "Builds", folder: "ALPHA" },
    { projectId: "local:b:beta", rootId: "b", rootLabel: "Builds", folder: "beta" },
  ];

  it("moves one folder at a time, shows each move's activity at once, drops moved entries and rescans", async () => {
    const moves = { alpha: deferred<null>(), beta: deferred<null>() };
    const recorded: string[] = [];
    const h = fakeContext(
      {
        trashLocalProject: ({ folder }: { folder: "alpha" | "beta" }) =>
          moves[folder].promise.then(() => void recorded.push(folder)),
        // The log as the backend holds it, and whether the rescan had run when it was read.
        loadProjectCatalog: () => ({ activity: [...recorded], scanned: h.fullScans.length }),
      },
      { scan: scanResult("r1", [entry("b", "alpha"), entry("b", "beta"), entry("b", "keep")], ["b"]) },
    );
    const run = trashLocal(h.ctx, targets);
    await settle();
    expect(h.names()).toStrictEqual(["trashLocalProject"]);
    moves.alpha.resolve(null);
    await settle();
    expect(h.names()).toStrictEqual(["trashLocalProject", "loadProjectCatalog", "trashLocalProject"]);
    expect(h.state.catalog).toStrictEqual({ activity: ["alpha"], scanned: 0 });
    moves.beta.resolve(null);
    expect(await run).toStrictEqual(["local:b:alpha", "local:b:beta"]);
    expect(h.names()).toStrictEqual(["trashLocalProject", "loadProjectCatalog", "trashLocalProject", "loadProjectCatalog", "loadProjectCatalog"]);
    expect(h.state.catalog).toStrictEqual({ activity: ["alpha", "beta"], scanned: 1 });
    expect(h.messages).toStrictEqual([["Moved to Trash 2 folders", "success"]]);
    expect(h.fullScans).toHaveLength(1);
  });

  it("runs no full scan when nothing moved, names the failure by root label and folder, and warns of an unread log", async () => {
    const h = fakeContext({ trashLocalProject: () => Promise.reject("The project is protected"), loadProjectCatalog: () => Promise.reject("locked") });
    expect(await trashLocal(h.ctx, targets.slice(0, 1))).toStrictEqual([]);
    expect(h.messages).toStrictEqual([
      ["Moved to Trash 0, failed 1 (Builds/alpha: The project is protected)", "error"],
      ["The Trash operation finished, but the activity log could not be refreshed: locked", "warning"],
    ]);
    expect(h.fullScans).toHaveLength(0);
  });
});

it("never lets an older catalog answer replace a newer one", async () => {
  const answers = [deferred<unknown>(), deferred<unknown>()];
  let asked = 0;
  const h = fakeContext({ loadProjectCatalog: () => answers[asked++].promise });
  const older = reloadCatalog(h.ctx);
  const newer = reloadCatalog(h.ctx);
  answers[1].resolve({ activity: ["newer"] });
  await newer;
  answers[0].resolve({ activity: [] });
  await older;
  expect(h.state.catalog).toStrictEqual({ activity: ["newer"] });
});

describe("checkout", () => {
  it.each([
    [{ activity: ["checkout"] }, [["Checked out alpha", "success"]]],
    [
      () => Promise.reject("locked"),
      [
        ["Checked out alpha", "success"],
        ["Checked out alpha, but the activity log could not be refreshed: locked", "warning"],
      ],
    ],
  ])("reads the log before the rescan, whose wait it does not share (%#)", async (catalog, messages) => {
    const scan = deferred<void>();
    const h = fakeContext({ checkoutRepo: "/builds/alpha", loadProjectCatalog: catalog });
    h.ctx.scans.fullScan = () => scan.promise;
    const run = checkout(h.ctx, "alpha");
    await settle();
    expect(h.names()).toStrictEqual(["checkoutRepo", "loadProjectCatalog"]);
    if (typeof catalog !== "function") expect(h.state.catalog).toStrictEqual(catalog);
    expect(h.state.checkoutName).toBe("alpha");
    scan.resolve();
    await run;
    expect(h.messages).toStrictEqual(messages);
    expect(h.state.checkoutName).toBeNull();
  });
});

describe("single-flight opens", () => {
  it("ignores a second VS Code open while the first runs, whichever project it names", async () => {
    const open = deferred<null>();
    const h = fakeContext({ openProjectEditor: () => open.promise });
    const first = openInVscode(h.ctx, { rootId: "b", folder: "alpha" });
    await openInVscode(h.ctx, { rootId: "b", folder: "beta" });
    open.resolve(null);
    await first;
    expect(h.calls.filter((c) => c.name === "openProjectEditor")).toHaveLength(1);
    expect(h.messages).toStrictEqual([["Opened alpha in Visual Studio Code", "success"]]);
    expect(h.state.vscodeLaunchProject).toBeNull();
  });

  it.each([
    [{ action: "new", name: "Fix" }, null, null, ["Opened new Claude session “Fix” in GNOME Terminal", "success"]],
    [
      { action: "resume", sessionId: "s1" },
      "The agent opened, but Quillbox could not save its session history: full",
      null,
      ["Resumed Claude session “Fix” in GNOME Terminal. The agent opened, but Quillbox could not save its session history: full", "warning"],
    ],
    [
      { action: "picker" },
      null,
      "locked",
      ["Opened the Claude session picker in GNOME Terminal. Quillbox could not refresh the session history: locked", "warning"],
    ],
  ] as const)("agent launch %o", async (options, warning, catalogFailure, message) => {
    const h = fakeContext({
      launchProjectAgent: {
        action: options.action,
        agentLabel: "Claude",
        sessionId: null,
        sessionName: "Fix",
        terminalLabel: "GNOME Terminal",
        warning,
      },
      loadProjectCatalog: () => (catalogFailure ? Promise.reject(catalogFailure) : {}),
    });
    const project = { rootId: "b", folder: "alpha", isGit: true };
    const run = launchAgent(h.ctx, project, "claude", options);
    expect(h.state.agentLaunchKey).toBe(agentLaunchKey(project, "claude", options));
    await launchAgent(h.ctx, project, "claude", options);
    await run;
    const request = h.calls.find((c) => c.name === "launchProjectAgent")!.args[0];
    expect(request).toStrictEqual({ local: { rootId: "b", folder: "alpha" }, agent: "claude", ...options });
    expect(h.calls.filter((c) => c.name === "launchProjectAgent")).toHaveLength(1);
    expect(h.messages).toStrictEqual([message]);
    expect(h.state.agentLaunchKey).toBeNull();
  });
});

describe("saves that reject to their caller", () => {
  it("refuses a link without a login and shows nothing", async () => {
    const h = fakeContext({}, { login: "" });
    await expect(setProjectLink(h.ctx, { rootId: "b", folder: "alpha" }, "alpha")).rejects.toBe(
      "A GitHub account is required to manage project links",
    );
    expect(h.messages).toStrictEqual([]);
    expect(h.names()).toStrictEqual([]);
  });

  it("words a failed organization save with the status failure too", async () => {
    const h = fakeContext({
      saveProjectMetadata: () => Promise.reject("Reload project organization before saving"),
      projectMetadataStorageStatus: () => Promise.reject("disk gone"),
    });
    await expect(saveMetadata(h.ctx, {} as never)).rejects.toBe("Reload project organization before saving");
    expect(h.messages).toStrictEqual([
      ["Reload project organization before saving Storage status could not be refreshed: disk gone", "error"],
    ]);
    expect(h.state.metadataSaving).toBe(false);
  });
});

describe("organization load", () => {
  it("marks the storage status as being asked for until it answers or fails", async () => {
    for (const fails of [false, true]) {
      const status = deferred<unknown>();
      const h = fakeContext({ loadProjectMetadata: { schemaVersion: 2 }, projectMetadataStorageStatus: () => status.promise });
      const loading = loadOrganization(h.ctx);
      await settle();
      expect(h.state.metadataStore).toStrictEqual({ schemaVersion: 2 });
      expect(h.state.storageStatus).toBeNull();
      expect(h.state.storageStatusLoading).toBe(true);
      if (fails) status.reject("disk gone");
      else status.resolve({ readOnly: false, warning: null });
      await loading;
      expect(h.state.storageStatusLoading).toBe(false);
      expect(h.state.storageStatus).toStrictEqual(fails ? null : { readOnly: false, warning: null });
      expect(h.messages).toStrictEqual(fails ? [["disk gone", "error"]] : []);
    }
  });
});
