import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import type { CommandClient } from "../shell/commandClient";
import { REPO_CACHE_KEY } from "../projects/preferences";
import { deferred, fakeClient, scanResult, settle, entry } from "./testing";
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
      loadAgentToolSettings: { warning: null },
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
