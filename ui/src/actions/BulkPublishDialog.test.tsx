import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { projectRow, repo, scanEntry } from "../projects/fixtures";
import type { PublishScanResult } from "../shell/records";
import { BulkPublishDialog } from "./BulkPublishDialog";
import { finding, scanResult } from "./fixtures";
import { deferred, fakeClient } from "./testing";
import { disabledReason } from "../shared/testing";

afterEach(cleanup);

const row = (folder: string) =>
  projectRow({ id: `local:main:${folder.toLowerCase()}`, name: folder, local: scanEntry(folder, { isGit: false }), status: "no-git" });

function setup(client: ReturnType<typeof fakeClient>, rows = [row("alpha"), row("beta"), row("gamma")]) {
  const onClose = vi.fn();
  const onFinished = vi.fn();
  render(<BulkPublishDialog client={client} projects={rows} initialPrivate={true} onClose={onClose} onFinished={onFinished} />);
  return { onClose, onFinished };
}

const button = (name: string | RegExp) => screen.getByRole("button", { name });
/// The count shown beside the project worked on, and the named bar's value, maximum and text.
function progress(name: string): (string | null)[] {
  const bar = screen.getByRole("progressbar", { name });
  return [screen.getByText(/^\d+ of \d+$/).textContent!.trim(), ...["aria-valuenow", "aria-valuemax", "aria-valuetext"].map((attribute) => bar.getAttribute(attribute))];
}
const nameFields = () => screen.getAllByLabelText("Repository name") as HTMLInputElement[];

describe("BulkPublishDialog", () => {
  it("keeps publishable rows and checks names and descriptions before scanning", () => {
    const joined = projectRow({ repo: repo("x"), local: scanEntry("x"), status: "local-github" });
    setup(fakeClient({}), [row("Tools"), joined, row("other")]);
    expect(screen.getByText("Publish 2 selected projects to GitHub")).toBeTruthy();
    const scan = button("Scan 2 projects");
    expect(disabledReason(scan)).toBeNull();
    fireEvent.change(nameFields()[1], { target: { value: "tools " } });
    expect(screen.getAllByText("Repository names must be unique within this batch.")).toHaveLength(2);
    expect(disabledReason(scan)).toBe("Fix the marked repository names and descriptions first");
    fireEvent.change(nameFields()[1], { target: { value: "bad name" } });
    expect(screen.getByText("Use 1–100 letters, numbers, dots, hyphens, or underscores.")).toBeTruthy();
    fireEvent.change(nameFields()[1], { target: { value: "tools2" } });
    fireEvent.change(screen.getAllByLabelText("Description (optional)")[0], { target: { value: "😀".repeat(351) } });
    expect(screen.getByText("Descriptions can contain at most 350 characters.")).toBeTruthy();
    fireEvent.change(screen.getAllByLabelText("Description (optional)")[0], { target: { value: "😀".repeat(350) } });
    expect(disabledReason(scan)).toBeNull();
  });

  it("draws the cards near the view of a thousand, and publishes what was typed into each", async () => {
    const rows = Array.from({ length: 1000 }, (_, index) => row(`p${index}`));
    const client = fakeClient({
      scans: rows.map((_, index) => scanResult({ snapshot: `tree:${index}` })),
      publishes: rows.map((_, index) => ({ ok: true, url: `https://github.com/octo/p${index}`, steps: [] })),
    });
    setup(client, rows);
    expect(nameFields().length).toBeGreaterThan(0);
    expect(nameFields().length).toBeLessThan(50);
    const descriptions = () => screen.getAllByLabelText("Description (optional)") as HTMLInputElement[];
    fireEvent.change(descriptions()[0], { target: { value: "First" } });
    fireEvent.change(descriptions()[2], { target: { value: "Third" } });
    fireEvent.change(nameFields()[2], { target: { value: "p1" } });
    expect(screen.getAllByText("Repository names must be unique within this batch.")).toHaveLength(2);
    fireEvent.change(nameFields()[2], { target: { value: "third" } });
    expect(descriptions()[0].value).toBe("First");
    fireEvent.click(button("Scan 1000 projects"));
    fireEvent.click(await screen.findByRole("button", { name: "Publish 1000 as private" }, { timeout: 10_000 }));
    expect(await screen.findByText("Published 1000 projects.", {}, { timeout: 10_000 })).toBeTruthy();
    const sent = client.publishRepo.mock.calls.map(([request]) => [request.name, request.description]);
    expect(sent.slice(0, 4)).toEqual([
      ["p0", "First"],
      ["p1", ""],
      ["third", "Third"],
      ["p3", ""],
    ]);
    expect(sent).toHaveLength(1000);
  });

  it("scans one at a time, publishes only ready items in order and counts the outcome", async () => {
    const firstScan = deferred<PublishScanResult>();
    const lastScan = deferred<PublishScanResult>();
    const lastPublish = deferred<never>();
    const client = fakeClient({
      scans: [firstScan.promise, new Error("The secret scanner task failed: gone"), lastScan.promise],
      publishes: [
        { ok: true, url: "https://github.com/octo/alpha", steps: ["Warning: the GitHub push succeeded, but local origin setup failed: locked"] },
        lastPublish.promise,
      ],
    });
    const { onFinished } = setup(client);
    fireEvent.click(button("Scan 3 projects"));
    expect(await screen.findByText("Scanning Main/alpha…")).toBeTruthy();
    expect(client.scanPublish).toHaveBeenCalledTimes(1);
    // How far the pass is: beside the name, and in the bar assistive technology reads.
    expect(progress("Scan progress")).toEqual(["1 of 3", "1", "3", "1 of 3"]);
    firstScan.resolve(scanResult({ snapshot: "tree:a" }));
    expect(await screen.findByText("Scanning Main/gamma…")).toBeTruthy();
    expect(progress("Scan progress")).toEqual(["3 of 3", "3", "3", "3 of 3"]);
    await waitFor(() => expect(document.querySelector("[data-announcer]")?.textContent).toBe("Scanning Main/gamma… 3 of 3"));
    lastScan.resolve(scanResult({ findings: [finding()], snapshot: "tree:g" }));

    expect(await screen.findByText(/^1 of 3 projects are ready\./)).toBeTruthy();
    expect(client.scanPublish.mock.calls.map(([request]) => request.folder)).toEqual(["alpha", "beta", "gamma"]);
    expect(screen.getByText("Scan failed")).toBeTruthy();
    expect(screen.getByText("The secret scanner task failed: gone")).toBeTruthy();
    expect(screen.getByText("Review required")).toBeTruthy();
    expect(screen.getByText("[redacted: 12 characters]", { exact: false })).toBeTruthy();
    fireEvent.click(screen.getByLabelText("I reviewed this project's findings and unscanned files and accept the risk."));
    expect(screen.getByText("Ready · risk accepted")).toBeTruthy();

    fireEvent.click(button("Publish 2 as private"));
    // The publish pass counts the ready projects alone.
    expect(await screen.findByText("Publishing Main/gamma…")).toBeTruthy();
    expect(progress("Publish progress")).toEqual(["2 of 2", "2", "2", "2 of 2"]);
    lastPublish.reject(new Error("GitHub repository creation failed (422): name already exists on this account"));
    expect(await screen.findByText("Published 1 project. 1 failed. 1 skipped.")).toBeTruthy();
    expect(client.publishRepo.mock.calls.map(([request]) => [request.folder, request.overrideRisks, request.scanSnapshot])).toEqual([
      ["alpha", false, "tree:a"],
      ["gamma", true, "tree:g"],
    ]);
    expect(onFinished).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Published · warning")).toBeTruthy();
    expect(screen.getByText("Failed")).toBeTruthy();
    expect(screen.getByText("Skipped")).toBeTruthy();
    expect(screen.getByText("GitHub repository creation failed (422): name already exists on this account")).toBeTruthy();
    expect(button("Done")).toBeTruthy();
  });

  it("Back returns to the form without results, and the next pass scans afresh", async () => {
    const client = fakeClient({ scans: [scanResult(), new Error("boom"), scanResult()] });
    setup(client, [row("alpha")]);
    fireEvent.click(button("Scan 1 projects"));
    await screen.findByText("Ready");
    fireEvent.click(button("Back"));
    expect(nameFields()[0].value).toBe("alpha");
    fireEvent.click(button("Scan 1 projects"));
    await screen.findByText("Scan failed");
    // The first pass's clean scan is gone with the new pass.
    expect(screen.queryByText(/^Scanned/)).toBeNull();
    expect(disabledReason(button("Publish 0 as private"))).toBe("No scanned project can be published");
  });
});
