import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { CommandClient } from "../shell/commandClient";
import { REPO_CACHE_KEY } from "../projects/preferences";
import { scanResult as publishScan } from "../actions/fixtures";
import { deferred, fakeClient, noAgentTools, scanResult, settle, entry } from "./testing";
import { UiRoot } from "./UiRoot";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const unlisten = async () => {};

describe("UiRoot start-up", () => {
  it("starts its loads in order without waiting, and a late token answer after unmount does nothing", async () => {
    const hasToken = deferred<boolean>();
    const fake = fakeClient({ hasGithubToken: () => hasToken.promise, listenLocalFsChanged: unlisten });
    const view = render(<UiRoot client={fake.client as unknown as CommandClient} storage={localStorage} />);
    await act(settle);
    expect(fake.names()).toStrictEqual([
      "loadAgentToolSettings",
      "availableProjectEditors",
      // The update check starts by reading the program's version.
      "appVersion",
      "scanBuilds",
      "loadWorkspaceSettings",
      "listenLocalFsChanged",
      "loadProjectMetadata",
      "loadProjectCatalog",
      "hasGithubToken",
    ]);
    view.unmount();
    hasToken.resolve(true);
    await settle();
    expect(fake.names()).not.toContain("fetchAllRepos");
  });

  it("shows the cached rows, checks GitHub access, then opens the token dialog and drops the cache", async () => {
    localStorage.setItem(REPO_CACHE_KEY, JSON.stringify({ login: "octo", repos: [{ name: "alpha" }] }));
    const hasToken = deferred<boolean>();
    const fake = fakeClient({
      hasGithubToken: () => hasToken.promise,
      listenLocalFsChanged: unlisten,
      availableProjectEditors: [],
      loadAgentToolSettings: noAgentTools,
      scanBuilds: scanResult("r1", [entry("builds", "beta")]),
    });
    render(<UiRoot client={fake.client as unknown as CommandClient} storage={localStorage} />);
    await act(settle);
    expect(screen.getByRole("status").getAttribute("aria-label")).toBe("Checking GitHub access");
    expect(screen.getByText("alpha")).toBeTruthy();
    expect(screen.getByText("beta")).toBeTruthy();
    await act(async () => {
      hasToken.resolve(false);
      await settle();
    });
    expect(screen.getByRole("dialog", { name: "GitHub access token" })).toBeTruthy();
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.queryByText("alpha")).toBeNull();
    expect(localStorage.getItem(REPO_CACHE_KEY)).toBeNull();
  });

  it("warns when native watching is unavailable", async () => {
    const fake = fakeClient({
      hasGithubToken: true,
      listenLocalFsChanged: () => Promise.reject("Could not subscribe to backend events"),
    });
    render(<UiRoot client={fake.client as unknown as CommandClient} storage={localStorage} />);
    await act(settle);
    expect(
      screen.getByText(
        "Native workspace watching is unavailable; periodic reconciliation remains active. Could not subscribe to backend events",
      ),
    ).toBeTruthy();
  });
});

describe("UiRoot publishing and Git dialogs", { timeout: 90_000 }, () => {
  /// A root over two plain folders, beta and gamma; every later scan answers `later` when given.
  function renderRoot(answers: Record<string, unknown> = {}, later?: ReturnType<typeof scanResult>) {
    let scans = 0;
    const first = scanResult("r1", [entry("builds", "beta"), entry("builds", "gamma")]);
    const fake = fakeClient({
      hasGithubToken: true,
      fetchAllRepos: { login: "octo", repos: [] },
      listenLocalFsChanged: unlisten,
      availableProjectEditors: [],
      loadAgentToolSettings: noAgentTools,
      scanBuilds: () => (++scans === 1 || !later ? first : later),
      ...answers,
    });
    render(<UiRoot client={fake.client as unknown as CommandClient} storage={localStorage} />);
    return { ...fake, count: (name: string) => fake.names().filter((called) => called === name).length };
  }

  const openGitMenu = async (name: string) => {
    const button = await screen.findByRole("button", { name: `Git actions for ${name}` });
    await waitFor(() => expect(button).toHaveProperty("disabled", false));
    fireEvent.click(button);
  };

  it("publishes one row from its Git menu, keeps the result through the refresh it starts, and closes", async () => {
    const published = scanResult("r2", [
      entry("builds", "beta", { isGit: true, remote: "git@github.com:octo/beta.git" }),
      entry("builds", "gamma"),
    ]);
    const fake = renderRoot(
      {
        scanPublish: publishScan(),
        publishRepo: { ok: true, url: "https://github.com/octo/beta", steps: ["Pushed main"] },
      },
      published,
    );
    await openGitMenu("beta");
    fireEvent.click(screen.getByText("Publish as public repository…"));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("beta")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Scan for secrets" }));
    expect(fake.calls.find((call) => call.name === "scanPublish")?.args).toStrictEqual([{ rootId: "builds", folder: "beta" }]);
    fireEvent.click(await within(dialog).findByRole("button", { name: "Create public repo & push" }));
    expect(await within(dialog).findByText("https://github.com/octo/beta")).toBeTruthy();
    expect(fake.calls.find((call) => call.name === "publishRepo")?.args[0]).toMatchObject({ name: "beta", isPrivate: false });

    // Finishing reloads the repositories, the scan and the catalog; the rebuilt rows leave the dialog alone.
    await waitFor(() => expect(fake.count("scanBuilds")).toBe(2));
    await act(settle);
    expect(fake.count("fetchAllRepos")).toBe(2);
    expect(fake.count("loadProjectCatalog")).toBe(2);
    expect(within(dialog).getByText("https://github.com/octo/beta")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Done" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("opens the bulk publish dialog for several selected rows and the Git dialog for the bulk bar's initialize", async () => {
    const fake = renderRoot({ initializeGitRepo: { initialized: true } });
    fireEvent.click(await screen.findByLabelText("Select beta"));
    fireEvent.click(screen.getByLabelText("Select gamma"));
    const bar = screen.getByRole("toolbar", { name: "Bulk actions" });
    await waitFor(() => expect(within(bar).getByRole("button", { name: "Publish private (2)…" })).toHaveProperty("disabled", false));

    fireEvent.click(within(bar).getByRole("button", { name: "Publish private (2)…" }));
    const bulk = await screen.findByRole("dialog", { name: "Publish 2 selected projects to GitHub" });
    fireEvent.click(within(bulk).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    fireEvent.click(within(bar).getByRole("button", { name: "Initialize Git (2)" }));
    const init = await screen.findByRole("dialog", { name: "Initialize 2 Git repositories" });
    fireEvent.click(within(init).getByRole("button", { name: "Initialize 2" }));
    expect(await within(init).findByText("Initialized 2 projects.")).toBeTruthy();
    expect(fake.calls.filter((call) => call.name === "initializeGitRepo").map((call) => call.args[0])).toStrictEqual([
      { rootId: "builds", folder: "beta" },
      { rootId: "builds", folder: "gamma" },
    ]);
    await waitFor(() => expect(fake.count("scanBuilds")).toBe(2));
    expect(fake.count("loadProjectCatalog")).toBe(2);
    fireEvent.click(within(init).getByRole("button", { name: "Done" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });
});
