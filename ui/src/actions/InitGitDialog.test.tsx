import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { projectRow, scanEntry } from "../projects/fixtures";
import type { GitInitResult } from "../shell/records";
import { InitGitDialog } from "./InitGitDialog";
import { deferred, fakeClient } from "./testing";
import { disabledReason } from "../shared/testing";

afterEach(cleanup);

const plain = (folder: string) => projectRow({ id: `local:main:${folder}`, name: folder, local: scanEntry(folder, { isGit: false }), status: "no-git" });
const gitRow = projectRow({ id: "local:main:git", local: scanEntry("git"), status: "no-remote" });

function setup(client: ReturnType<typeof fakeClient>, rows = [plain("beta")]) {
  const onClose = vi.fn();
  const onFinished = vi.fn();
  render(<InitGitDialog client={client} projects={rows} onClose={onClose} onFinished={onFinished} />);
  return { onClose, onFinished };
}

describe("InitGitDialog", () => {
  it("initializes one project and reports it", async () => {
    const client = fakeClient({ inits: [{ initialized: true }] });
    const { onFinished } = setup(client, [plain("beta"), gitRow]);
    expect(screen.getByText("Initialize Main/beta")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Initialize 1" }));
    expect(await screen.findByText("Initialized 1 project.")).toBeTruthy();
    expect(client.initializeGitRepo).toHaveBeenCalledWith({ rootId: "main", folder: "beta" });
    expect(client.initializeGitRepo).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Initialized")).toBeTruthy();
    expect(onFinished).toHaveBeenCalledTimes(1);
  });

  it("runs one at a time, cannot close while running, and lists already-Git and failed projects", async () => {
    const first = deferred<GitInitResult>();
    const second = deferred<GitInitResult>();
    const client = fakeClient({ inits: [first.promise, second.promise, { initialized: false }] });
    const { onClose, onFinished } = setup(client, [plain("a"), plain("b"), plain("c")]);
    expect(screen.getByText("Initialize 3 Git repositories")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Initialize 3" }));
    expect(await screen.findByText("Initializing Main/a… 1 of 3")).toBeTruthy();
    expect(screen.getByRole("progressbar", { name: "Initialize progress" }).getAttribute("aria-valuetext")).toBe("1 of 3");
    // The pressed button went: the focus rests on the named progress.
    expect(document.activeElement).toBe(screen.getByRole("progressbar", { name: "Initialize progress" }));
    expect(screen.queryByRole("button")).toBeNull();
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    expect(client.initializeGitRepo).toHaveBeenCalledTimes(1);
    first.resolve({ initialized: true });
    expect(await screen.findByText("Initializing Main/b… 2 of 3")).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole("progressbar", { name: "Initialize progress" }));
    second.reject(new Error("Another operation is already using this project folder"));
    expect(await screen.findByText("Initialized 1 project. 1 already had valid Git metadata. 1 failed.")).toBeTruthy();
    expect(screen.getByText("Already Git")).toBeTruthy();
    expect(screen.getByText("Another operation is already using this project folder")).toBeTruthy();
    const results = screen.getByRole("list", { name: "Initialization results" }).querySelectorAll("[role=listitem]");
    expect([...results].map((item) => [item.getAttribute("aria-posinset"), item.getAttribute("aria-setsize")])).toEqual([["1", "3"], ["2", "3"], ["3", "3"]]);
    expect(onFinished).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("offers nothing to run when no row lacks Git", () => {
    setup(fakeClient({}), [gitRow]);
    expect(disabledReason(screen.getByRole("button", { name: "Initialize 0" }))).toBe("None of the selected projects is a local folder without Git");
  });
});
