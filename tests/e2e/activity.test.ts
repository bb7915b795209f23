// The activity log as a user opens it right after acting: a first Trash and a checkout are listed
// while the rescan that follows each is still running (held here, as a large workspace keeps it).
import { join } from "node:path";
import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import { expectAccessible, keepScreenshot } from "./browser";
import { gitFixture, plainFolder } from "./fixtures";
import { closeMessages, projectRow, screenScenarios, signedInAccount } from "./screen";

const scenario = screenScenarios();

/// Opens the log and answers its entries' labels and targets, once it shows any; it never says that
/// nothing was recorded.
async function openLog(current: Page): Promise<string[]> {
  await current.getByRole("button", { name: "Activity log" }).click();
  const history = current.getByRole("dialog", { name: "Project activity history" });
  const entries = history.getByTestId("activity-entry");
  await entries.first().waitFor({ timeout: 5_000 });
  expect(await history.getByText("No project activity has been recorded.").count()).toBe(0);
  return (await entries.allInnerTexts()).map((text) => text.split("\n").filter(Boolean).join(" · "));
}

async function closeLog(current: Page): Promise<void> {
  await current.keyboard.press("Escape");
  await current.getByRole("dialog", { name: "Project activity history" }).waitFor({ state: "detached" });
}

it("lists a first Trash and a checkout while the rescans after them still run", async () => {
  const host = await scenario.start(signedInAccount([{ name: "gamma" }]));
  const source = gitFixture(join(host.root, "sources"), "gamma").readme().commit();
  await host.github.script({ repositories: [{ name: "gamma", from: source.path }] });
  plainFolder(host.buildsDir, "beta", { "notes.txt": "old\n" });
  plainFolder(host.buildsDir, "keep");
  const current = await scenario.openProjects();
  await current.setViewportSize({ width: 1000, height: 650 });
  await closeMessages(current);

  // Nothing recorded yet: the log says so, once it knows.
  await current.getByRole("button", { name: "Activity log" }).click();
  await current.getByText("No project activity has been recorded.").waitFor();
  await closeLog(current);

  const trash = projectRow(current, "beta").getByRole("button", { name: "Move beta to Trash" });
  await expect.poll(() => trash.isEnabled(), { timeout: 30_000 }).toBe(true);
  await trash.click();
  const confirm = current.getByRole("dialog", { name: "Move beta to Trash?" });
  await confirm.getByRole("textbox", { name: "Type beta to confirm" }).fill("beta");
  await host.hold("scan_builds", null);
  await confirm.getByRole("button", { name: "Move to Trash" }).click();
  await expect.poll(async () => (await host.held()).scan_builds ?? 0, { timeout: 30_000 }).toBeGreaterThan(0);
  const afterTrash = await openLog(current);
  expect(afterTrash).toHaveLength(1);
  expect(afterTrash[0]).toMatch(/^Project moved to Trash · success · .+ · .+:beta · Moved to the system Trash/);
  expect((await host.held()).scan_builds).toBeGreaterThan(0);
  await expectAccessible(current);
  await keepScreenshot(current, "activity-after-first-trash-1000x650");
  await closeLog(current);
  await host.release("scan_builds");

  const checkout = projectRow(current, "gamma").getByRole("button", { name: "Check out gamma" });
  // Until it is enabled: why the button waits, the message shown, the calls still running and how
  // each scan ended.
  const waiting = async () => {
    if (await checkout.isEnabled()) return true;
    const calls = await host.calls();
    const scans = calls.filter((call) => call.name.startsWith("scan_")).map((call) => `${call.name}:${call.ok ? "ok" : call.error}`);
    return [
      await checkout.getAttribute("aria-description"),
      await current.getByRole("alert").allInnerTexts(),
      calls.filter((call) => call.end === null).map((call) => call.name),
      scans,
    ].join(" | ");
  };
  await expect.poll(waiting, { timeout: 60_000 }).toBe(true);
  await host.hold("scan_builds", null);
  await checkout.click();
  await expect.poll(async () => (await host.held()).scan_builds ?? 0, { timeout: 30_000 }).toBeGreaterThan(0);
  const afterCheckout = await openLog(current);
  expect(afterCheckout.map((entry) => entry.split(" · ")[0])).toStrictEqual(["Repository checked out", "Project moved to Trash"]);
  expect(afterCheckout[0]).toContain("octocat/gamma");
  expect((await host.held()).scan_builds).toBeGreaterThan(0);
  await keepScreenshot(current, "activity-after-checkout-1000x650");
  await closeLog(current);
  await host.release("scan_builds");
  await projectRow(current, "gamma").getByText("local + GitHub").waitFor({ timeout: 30_000 });
});
