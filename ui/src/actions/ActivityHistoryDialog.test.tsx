import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ActivityEntry, ProjectCatalog } from "../shell/records";
import { ActivityHistoryDialog } from "./ActivityHistoryDialog";

afterEach(cleanup);

const entry = (id: string, timestamp: number, action: string, outcome = "success", message: string | null = null): ActivityEntry => ({
  id,
  timestamp,
  action,
  target: `target-${id}`,
  outcome,
  message,
});
const catalog = (activity: ActivityEntry[]): ProjectCatalog => ({
  schemaVersion: 1,
  links: [],
  protections: [],
  activity,
  discoveries: [],
  discoveryTrackingStartedAt: null,
  agentSessions: [],
});

describe("ActivityHistoryDialog", () => {
  it("lists entries newest first across seconds and milliseconds, with labels and raw unknown actions", () => {
    render(
      <ActivityHistoryDialog
        open
        platform="Linux"
        onClose={vi.fn()}
        catalog={catalog([
          entry("old-ms", 1_700_000_000_000, "link"),
          entry("new-s", 1_800_000_000, "brand-new-action", "failed", "Something broke"),
        ])}
      />,
    );
    const blocks = screen.getAllByTestId("activity-entry");
    expect(blocks.map((block) => block.textContent)).toEqual([
      `brand-new-actionfailed${new Date(1_800_000_000_000).toLocaleString()}target-new-sSomething broke`,
      `Project linkedsuccess${new Date(1_700_000_000_000).toLocaleString()}target-old-ms`,
    ]);
    expect(screen.queryByRole("button", { name: "Open Trash" })).toBeNull();
    expect(screen.queryByText(/can be restored from your desktop's Trash/)).toBeNull();
  });

  it("offers the Trash when a folder was moved there and shows a failure to open it", async () => {
    const openSystemTrash = vi.fn(async () => {
      throw "No desktop Trash opener is available";
    });
    render(<ActivityHistoryDialog open platform="Linux" onClose={vi.fn()} catalog={catalog([entry("t", 5, "trash-local")])} openSystemTrash={openSystemTrash} />);
    expect(
      screen.getByText(
        "These are completed actions kept for reference, not pending tasks. No action is normally required. Local folders moved to Trash can be restored from your desktop's Trash. GitHub deletions cannot be restored here.",
      ),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Open Trash" }));
    expect(openSystemTrash).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(screen.getByText("No desktop Trash opener is available")).toBeTruthy());
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("says so when nothing was recorded and closes on Close", () => {
    const onClose = vi.fn();
    render(<ActivityHistoryDialog open onClose={onClose} catalog={catalog([])} />);
    expect(screen.getByText("No project activity has been recorded.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("says it is loading, not that nothing was recorded, before the catalog has loaded", () => {
    render(<ActivityHistoryDialog open onClose={vi.fn()} catalog={null} />);
    expect(screen.getByRole("status").textContent).toBe("Loading project activity…");
    expect(screen.queryByText("No project activity has been recorded.")).toBeNull();
  });
});
