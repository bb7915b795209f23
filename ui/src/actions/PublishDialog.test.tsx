import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { projectRow, scanEntry } from "../projects/fixtures";
import type { PublishResult } from "../shell/records";
import { finding, lfsPointer, scanResult } from "./fixtures";
import { PublishDialog } from "./PublishDialog";
import { deferred, fakeClient } from "./testing";
import { disabledReason } from "../shared/testing";

afterEach(cleanup);

const alpha = projectRow({
  id: "local:main:my app",
  name: "My App",
  local: scanEntry("My App", { isGit: false }),
  status: "no-git",
});
const published: PublishResult = {
  ok: true,
  url: "https://github.com/octo/My-App",
  steps: ["Initialized Git repository (branch main)", "Warning: publishing succeeded, but Quillbox could not update its activity log"],
};

function setup(client: ReturnType<typeof fakeClient>, initialPrivate = true) {
  const onClose = vi.fn();
  const onFinished = vi.fn();
  render(<PublishDialog client={client} project={alpha} initialPrivate={initialPrivate} onClose={onClose} onFinished={onFinished} />);
  return { onClose, onFinished };
}

const button = (name: string | RegExp) => screen.getByRole("button", { name });

describe("PublishDialog", () => {
  it("scans, reviews a clean scan and publishes exactly the reviewed snapshot", async () => {
    const client = fakeClient({ scans: [scanResult({ snapshot: "tree:1234" })], publishes: [published], opens: [new Error("No browser")] });
    const { onFinished, onClose } = setup(client);
    expect((screen.getByLabelText("Repository name") as HTMLInputElement).value).toBe("My-App");
    // Without a name the scan button says so and does nothing.
    fireEvent.change(screen.getByLabelText("Repository name"), { target: { value: "  " } });
    expect(disabledReason(button("Scan for secrets"))).toBe("Enter a repository name first");
    fireEvent.click(button("Scan for secrets"));
    expect(client.scanPublish).not.toHaveBeenCalled();
    fireEvent.change(screen.getByLabelText("Repository name"), { target: { value: "My-App" } });
    fireEvent.change(screen.getByLabelText("Description (optional)"), { target: { value: "  A tool  " } });
    fireEvent.click(button("Scan for secrets"));
    expect(client.scanPublish).toHaveBeenCalledWith({ rootId: "main", folder: "My App" });
    expect(await screen.findByText("No secrets found in 3 files. Ready to push.")).toBeTruthy();
    expect(screen.getByText(/with an initial commit \(a default \.gitignore is added if missing — node_modules, \.env, …\)\./)).toBeTruthy();
    fireEvent.click(button("Create private repo & push"));
    expect(await screen.findByText("https://github.com/octo/My-App")).toBeTruthy();
    expect(client.publishRepo).toHaveBeenCalledWith({
      rootId: "main",
      folder: "My App",
      name: "My-App",
      description: "A tool",
      isPrivate: true,
      useExistingRepository: false,
      overrideRisks: false,
      scanSnapshot: "tree:1234",
    });
    expect(onFinished).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Warning: publishing succeeded, but Quillbox could not update its activity log")).toBeTruthy();
    fireEvent.click(screen.getByText("https://github.com/octo/My-App"));
    expect(await screen.findByText("No browser")).toBeTruthy();
    fireEvent.click(button("Done"));
    expect(onClose).toHaveBeenCalled();
  });

  it("shows only the redaction note of a secret and publishes only after the risk is accepted", async () => {
    const secret = finding({ file: ".env", line: 2, match: "[redacted: 40 characters]" });
    const history = finding({ file: "old/.env", line: null, rule: "Environment file appears in Git history", match: "[filename redacted]", where: "history" });
    const client = fakeClient({ scans: [scanResult({ findings: [secret, history], historyScanned: true })], publishes: [published] });
    setup(client, false);
    fireEvent.click(button("Scan for secrets"));
    expect(await screen.findByText("2 likely credentials and 0 unscanned text files — push blocked")).toBeTruthy();
    expect(screen.getByText("[redacted: 40 characters]")).toBeTruthy();
    expect(screen.getByText(".env:2")).toBeTruthy();
    expect(screen.getByText("old/.env (in git history)")).toBeTruthy();
    expect(screen.getByText(/and push the existing history\./)).toBeTruthy();
    const push = button("Create public repo & push");
    expect(disabledReason(push)).toBe("Review the findings and accept the risk first");
    fireEvent.click(push);
    expect(client.publishRepo).not.toHaveBeenCalled();
    fireEvent.click(screen.getByLabelText("I reviewed every finding and unscanned file above and accept the risk — push anyway"));
    expect(disabledReason(push)).toBeNull();
    fireEvent.click(push);
    await screen.findByText("Done");
    expect(client.publishRepo).toHaveBeenCalledWith(expect.objectContaining({ overrideRisks: true, isPrivate: false }));
  });

  it("blocks an LFS pointer without offering the acknowledgement", async () => {
    setup(fakeClient({ scans: [scanResult({ findings: [lfsPointer, finding()] })] }));
    fireEvent.click(button("Scan for secrets"));
    expect(await screen.findByText("1 Git LFS pointer — publish blocked")).toBeTruthy();
    expect(screen.getByText(/Git LFS payloads were not inspected or uploaded/)).toBeTruthy();
    expect(screen.queryByRole("checkbox")).toBeNull();
    expect(disabledReason(button("Create private repo & push"))).toBe("Replace the Git LFS pointers before publishing");
  });

  it("cannot be closed while scanning; a failed scan returns to the form with its message", async () => {
    const pending = deferred<ReturnType<typeof scanResult>>();
    const { onClose } = setup(fakeClient({ scans: [pending.promise] }));
    fireEvent.click(button("Scan for secrets"));
    expect(await screen.findByText("Scanning for secrets…")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    pending.reject("Git graft files are not supported because they can hide history from the safety scan");
    expect(await screen.findByText("Git graft files are not supported because they can hide history from the safety scan")).toBeTruthy();
    expect(screen.getByLabelText("Repository name")).toBeTruthy();
  });

  it("a refused publish returns to the review with the message and still reports the attempt", async () => {
    const client = fakeClient({
      scans: [scanResult()],
      publishes: [new Error("Repository names must be 1-100 characters using letters, numbers, dots, hyphens, or underscores")],
    });
    const { onFinished } = setup(client);
    fireEvent.change(screen.getByLabelText("Repository name"), { target: { value: "my app" } });
    fireEvent.click(button("Scan for secrets"));
    fireEvent.click(await screen.findByRole("button", { name: "Create private repo & push" }));
    expect(await screen.findByText(/Repository names must be 1-100 characters/)).toBeTruthy();
    await waitFor(() => expect(onFinished).toHaveBeenCalledTimes(1));
    expect(disabledReason(button("Create private repo & push"))).toBeNull();
    fireEvent.click(button("Back"));
    expect((screen.getByLabelText("Repository name") as HTMLInputElement).value).toBe("my app");
  });
});
