// Git initialization, publishing and checkout driven through the page in Chromium: the rows' Git
// actions menu, the publish, bulk publish and initialization dialogs in each of their states, and
// the checkout button, against the fake GitHub, its bare repositories and the SSH stand-in.
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Locator, Page, Response } from "playwright-core";
import { expectAccessible, expectAccessibleWithKeyboardFocus, keepScreenshot } from "./browser";
import { ENV_SECRET, git, gitFixture, plainFolder } from "./fixtures";
import type { HostOptions, JournalEntry } from "./host";
import { heard } from "./keyboard";
import { projectRow as row, screenScenarios } from "./screen";

const scenario = screenScenarios();

const signedIn: HostOptions = { token: "tok", github: { login: "octocat", tokens: ["tok"] } };

const start = () => scenario.start(signedIn);

const open = () => scenario.open();

const named = (calls: JournalEntry[], name: string) => calls.filter((call) => call.name === name);

async function rootLabel(): Promise<string> {
  const settings = (await scenario.host!.ipc("load_workspace_settings")).body as { roots: { label: string }[] };
  return settings.roots[0].label;
}

/// Opens a row's Git actions menu once the row offers it, and picks `entry`.
async function chooseGitAction(current: Page, name: string, entry: RegExp): Promise<Locator> {
  const button = row(current, name).getByRole("button", { name: `Git actions for ${name}` });
  await expect.poll(() => button.isEnabled(), { timeout: 30_000 }).toBe(true);
  await button.click();
  await current.getByRole("menuitem", { name: entry }).click();
  const dialog = current.getByRole("dialog");
  await dialog.waitFor();
  return dialog;
}

/// How long the dialog's fade takes at most (the toolkit's 225 ms to enter, 195 ms to leave).
const FADE_MS = 225;

/// The dialog's opacity as drawn: its own times every ancestor's, below 1 while it fades.
const drawnOpacity = (dialog: Locator) =>
  dialog.evaluate((element) => {
    let opacity = 1;
    for (let node: Element | null = element; node; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
    return opacity;
  });

/// Holds `command` in the host while `begin` runs, so the dialog's working state can be seen: the
/// spinner with `text`, kept as `label`, the focus resting on the part of the dialog named
/// `restsOn` (the pressed button went), and a dialog that Escape does not close. A dialog that is
/// closing still reads visible during its fade, so the check waits two frames (the close, had it
/// come, has started drawing) and the fade's time, then asks for the dialog whole and opaque.
async function whileHeld(current: Page, dialog: Locator, command: string, begin: () => Promise<void>, text: string | RegExp, restsOn: string, label: string) {
  const host = scenario.host!;
  await host.hold(command);
  await begin();
  await dialog.getByText(text).waitFor();
  expect(await dialog.locator(":focus").count()).toBe(1);
  expect((await heard(current, dialog.locator(":focus"))).name).toBe(restsOn);
  await expect.poll(() => host.held()).toStrictEqual({ [command]: 1 });
  expect(await dialog.getByRole("button").count()).toBe(0);
  await keepScreenshot(current, label);
  await current.keyboard.press("Escape");
  await current.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await current.waitForTimeout(2 * FADE_MS);
  expect(await dialog.isVisible()).toBe(true);
  expect(await drawnOpacity(dialog)).toBe(1);
  expect(await host.release(command)).toBe(1);
}

describe("Git initialization", () => {
  it("initializes a plain folder on main without a commit and records one activity entry", async () => {
    const host = await start();
    const beta = plainFolder(host.buildsDir, "beta");
    const current = await open();
    const label = `${await rootLabel()}/beta`;
    await row(current, "beta").getByText("local · no Git").waitFor();
    const actions = row(current, "beta").getByRole("button", { name: "Git actions for beta" });
    await expect.poll(() => actions.isEnabled(), { timeout: 30_000 }).toBe(true);
    await actions.click();
    await expectAccessibleWithKeyboardFocus(current, current.getByRole("menu"));
    await current.keyboard.press("Escape");
    await current.getByRole("menu").waitFor({ state: "detached" });

    const dialog = await chooseGitAction(current, "beta", /^Initialize Git repository/);
    await dialog.getByRole("heading", { name: `Initialize ${label}` }).waitFor();
    expect(await dialog.getByText(label, { exact: true }).count()).toBe(1);
    await dialog.getByText(/It will not stage files, create a commit, add a remote, or send anything to GitHub\./).waitFor();
    await expectAccessible(current);
    await keepScreenshot(current, "init-git-confirm");

    await whileHeld(
      current,
      dialog,
      "initialize_git_repo",
      () => dialog.getByRole("button", { name: "Initialize 1" }).click(),
      `Initializing ${label}… 1 of 1`,
      "Initialize progress",
      "init-git-running",
    );
    await dialog.getByText("Initialized 1 project.", { exact: true }).waitFor();
    expect(await dialog.getByText("Initialized", { exact: true }).count()).toBe(1);
    await expectAccessible(current);
    await keepScreenshot(current, "init-git-done");

    expect(git(beta, "symbolic-ref", "HEAD")).toBe("refs/heads/main");
    expect(() => git(beta, "rev-parse", "--verify", "-q", "HEAD")).toThrow();
    expect(git(beta, "remote")).toBe("");

    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "hidden" });
    await row(current, "beta").getByText("local · no remote").waitFor({ timeout: 30_000 });
    const catalog = (await host.ipc("load_project_catalog")).body as { activity: { action: string; target: string; message: string }[] };
    expect(catalog.activity.filter((entry) => entry.action === "git-init")).toMatchObject([
      { target: expect.stringMatching(/:beta$/), message: "Initialized a local Git repository on branch main without committing or pushing" },
    ]);
  });
});

describe("publishing one project", () => {
  it("publishes a clean folder privately: exactly the reviewed commit, origin set, the row joined", async () => {
    const host = await start();
    const alpha = gitFixture(host.buildsDir, "alpha").readme().commit({ "src/main.c": "int main(void) { return 0; }\n" });
    const current = await open();
    await row(current, "alpha").getByText("local · no remote").waitFor();

    const dialog = await chooseGitAction(current, "alpha", /^Publish as private repository…/);
    await dialog.getByRole("heading", { name: "Publish alpha to GitHub" }).waitFor();
    expect(await dialog.getByLabel("Repository name").inputValue()).toBe("alpha");
    expect(await dialog.getByRole("button", { name: "Private" }).getAttribute("aria-pressed")).toBe("true");
    await dialog.getByLabel("Description (optional)").fill("  A tiny tool  ");
    await expectAccessible(current);
    await keepScreenshot(current, "publish-form");

    await whileHeld(
      current,
      dialog,
      "scan_publish",
      () => dialog.getByRole("button", { name: "Scan for secrets" }).click(),
      "Scanning for secrets…",
      "Scanning for secrets…",
      "publish-scanning",
    );
    await dialog.getByText("No secrets found in 2 files or git history. Ready to push.", { exact: true }).waitFor();
    expect(await dialog.getByText(/^Will create private repo alpha and push the existing history\.$/).count()).toBe(1);
    await expectAccessible(current);
    await keepScreenshot(current, "publish-review-clean");

    await whileHeld(
      current,
      dialog,
      "publish_repo",
      () => dialog.getByRole("button", { name: "Create private repo & push" }).click(),
      "Creating repository and pushing…",
      "Creating repository and pushing…",
      "publish-pushing",
    );
    await dialog.getByText(/^Published to/).waitFor({ timeout: 30_000 });
    await expectAccessible(current);
    await keepScreenshot(current, "publish-done");

    // The commit that was reviewed is the one GitHub holds, and nothing else.
    const [publish] = named(await host.calls(), "publish_repo");
    const sent = (publish.arguments as { request: Record<string, unknown> }).request;
    expect(sent).toMatchObject({ name: "alpha", description: "A tiny tool", isPrivate: true, useExistingRepository: false, overrideRisks: false });
    expect(sent.scanSnapshot).toBe(`commit:${alpha.head()}`);
    const bare = join((await host.github.info()).bares, "octocat", "alpha.git");
    expect(git(bare, "for-each-ref", "--format=%(refname) %(objectname)")).toBe(`refs/heads/main ${alpha.head()}`);
    expect(git(alpha.path, "remote", "get-url", "origin")).toBe("git@github.com:octocat/alpha.git");
    const creations = (await host.github.requests()).filter((request) => request.method === "POST" && request.path === "/user/repos");
    expect(creations.map((request) => JSON.parse(request.body))).toMatchObject([{ name: "alpha", private: true }]);

    // The address opens through the backend, not in the page.
    await dialog.getByRole("button", { name: "https://github.com/octocat/alpha" }).click();
    await expect
      .poll(async () => named(await scenario.host!.calls(), "open_external_url").map((call) => call.arguments))
      .toStrictEqual([{ request: { url: "https://github.com/octocat/alpha" } }]);

    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "hidden" });
    await row(current, "alpha").getByText("local + GitHub").waitFor({ timeout: 30_000 });
  });

  it("redacts a .env secret everywhere and publishes only once the risk is acknowledged", async () => {
    const host = await start();
    gitFixture(host.buildsDir, "keys").readme().envSecret();
    // Every answer of the backend to this page, read as it arrives.
    const answers: Promise<string>[] = [];
    const origin = new URL(host.url).origin;
    const listen = (response: Response) => {
      const url = new URL(response.url());
      if (url.origin === origin && url.pathname.startsWith("/ipc/")) answers.push(response.text().catch(() => ""));
    };
    scenario.browser.context.on("response", listen);
    try {
      const current = await open();
      const dialog = await chooseGitAction(current, "keys", /^Publish as public repository…/);
      await dialog.getByRole("button", { name: "Scan for secrets" }).click();

      const title = dialog.getByText(/^\d+ likely credentials? and 0 unscanned text files — push blocked$/);
      await title.waitFor();
      await dialog.getByText("Scanned 2 files and full git history. Credential matches are fully redacted.").waitFor();
      const findings = dialog.getByRole("table", { name: "Findings" }).getByRole("row");
      expect(await findings.count()).toBeGreaterThan(0);
      for (const finding of await findings.all()) {
        const text = await finding.innerText();
        expect(text).toMatch(/^critical/);
        expect(text).toMatch(/\.env/);
        expect(text).toMatch(/redacted/);
      }
      const push = dialog.getByRole("button", { name: "Create public repo & push" });
      expect(await push.isDisabled()).toBe(true);
      await expectAccessible(current);
      await keepScreenshot(current, "publish-review-secret");

      const accept = dialog.getByRole("checkbox", {
        name: "I reviewed every finding and unscanned file above and accept the risk — push anyway",
      });
      await accept.check();
      expect(await push.isEnabled()).toBe(true);
      await expectAccessible(current);
      await keepScreenshot(current, "publish-review-secret-accepted");
      await push.click();
      await dialog.getByText(/^Published to/).waitFor({ timeout: 30_000 });
      const [publish] = named(await host.calls(), "publish_repo");
      expect(publish.arguments).toMatchObject({ request: { name: "keys", isPrivate: false, overrideRisks: true } });

      // The matched text never reached the page: not its document, not any answer, not the journal.
      expect(await current.content()).not.toContain(ENV_SECRET);
      expect(await current.locator("body").innerText()).not.toContain(ENV_SECRET);
      const bodies = await Promise.all(answers);
      expect(bodies.some((body) => body.includes("redacted"))).toBe(true);
      expect(bodies.filter((body) => body.includes(ENV_SECRET))).toStrictEqual([]);
      expect(JSON.stringify(await host.calls())).not.toContain(ENV_SECRET);
    } finally {
      scenario.browser.context.off("response", listen);
    }
  });

  it("blocks a Git LFS pointer without offering an acknowledgement", async () => {
    const host = await start();
    gitFixture(host.buildsDir, "assets").readme().lfsPointer().envSecret();
    const current = await open();
    const dialog = await chooseGitAction(current, "assets", /^Publish as private repository…/);
    await dialog.getByRole("button", { name: "Scan for secrets" }).click();

    await dialog.getByText("1 Git LFS pointer — publish blocked", { exact: true }).waitFor();
    await dialog.getByText(/^Git LFS payloads were not inspected or uploaded, so these findings cannot be overridden\./).waitFor();
    // The .env finding alone could be accepted; next to the pointer it cannot.
    expect(await dialog.getByRole("table", { name: "Findings" }).getByText(".env").count()).toBeGreaterThan(0);
    expect(await dialog.getByRole("checkbox").count()).toBe(0);
    expect(await dialog.getByRole("button", { name: "Create private repo & push" }).isDisabled()).toBe(true);
    await expectAccessible(current);
    await keepScreenshot(current, "publish-review-lfs");

    // Back to the form keeps the typed state and offers the scan again.
    await dialog.getByRole("button", { name: "Back" }).click();
    expect(await dialog.getByRole("button", { name: "Scan for secrets" }).isEnabled()).toBe(true);
    expect(named(await host.calls(), "publish_repo")).toStrictEqual([]);
  });
});

describe("publishing several projects", () => {
  it("asks for unique names, then publishes what GitHub accepts and reports the refused creation", async () => {
    const host = await start();
    // The initial commit of the folder without Git is made with the user's own identity.
    writeFileSync(join(host.home, ".gitconfig"), "[user]\n\tname = Scenario User\n\temail = user@example.test\n");
    plainFolder(host.buildsDir, "tools-one", { "tool.sh": "echo one\n" });
    gitFixture(host.buildsDir, "tools-two").readme();
    const current = await open();
    for (const name of ["tools-one", "tools-two"]) {
      const select = row(current, name).getByRole("checkbox", { name: `Select ${name}` });
      await select.check();
    }
    const bar = current.getByRole("toolbar", { name: "Bulk actions" });
    const publish = bar.getByRole("button", { name: "Publish private (2)…" });
    await expect.poll(() => publish.isEnabled(), { timeout: 30_000 }).toBe(true);
    await publish.click();
    const dialog = current.getByRole("dialog", { name: "Publish 2 selected projects to GitHub" });
    await dialog.waitFor();

    const names = dialog.getByLabel("Repository name");
    await names.nth(0).fill("Tools");
    await names.nth(1).fill("tools ");
    const unique = dialog.getByText("Repository names must be unique within this batch.", { exact: true });
    await expect.poll(() => unique.count()).toBe(2);
    const scan = dialog.getByRole("button", { name: "Scan 2 projects" });
    expect(await scan.isDisabled()).toBe(true);
    await expectAccessible(current);
    await keepScreenshot(current, "bulk-form-duplicate-names");

    await names.nth(1).fill("tools-extra");
    await expect.poll(() => unique.count()).toBe(0);
    // GitHub refuses the first creation of the pass and accepts the next.
    await host.github.script({
      routes: [
        {
          method: "POST",
          path: "/user/repos",
          status: 422,
          body: { message: "Repository creation failed.", errors: [{ message: "name already exists on this account" }] },
          times: 1,
        },
      ],
    });
    await whileHeld(current, dialog, "scan_publish", () => scan.click(), /^Scanning .+\/tools-(one|two)… 1 of 2$/, "Scan progress", "bulk-scanning");
    await dialog.getByText(/^2 of 2 projects are ready\./).waitFor();
    expect(await dialog.getByText("Ready", { exact: true }).count()).toBe(2);
    await expectAccessible(current);
    await keepScreenshot(current, "bulk-review");

    await whileHeld(
      current,
      dialog,
      "publish_repo",
      () => dialog.getByRole("button", { name: "Publish 2 as private" }).click(),
      /^Publishing .+\/tools-(one|two)… 1 of 2$/,
      "Publish progress",
      "bulk-publishing",
    );
    await dialog.getByText("Published 1 project. 1 failed.", { exact: true }).waitFor({ timeout: 30_000 });
    expect(await dialog.getByText("Published", { exact: true }).count()).toBe(1);
    expect(await dialog.getByText("Failed", { exact: true }).count()).toBe(1);
    await dialog
      .getByText("GitHub repository creation failed (422 Unprocessable Entity): name already exists on this account", { exact: true })
      .waitFor();
    await expectAccessible(current);
    await keepScreenshot(current, "bulk-done");

    const creations = (await host.github.requests()).filter((request) => request.method === "POST" && request.path === "/user/repos");
    const [refused, accepted] = creations.map((request) => (JSON.parse(request.body) as { name: string; private: boolean }));
    expect(creations).toHaveLength(2);
    expect([refused.name, accepted.name].sort()).toStrictEqual(["Tools", "tools-extra"]);
    expect(accepted.private).toBe(true);
    const bares = join((await host.github.info()).bares, "octocat");
    expect(git(join(bares, `${accepted.name}.git`), "for-each-ref", "--format=%(refname)")).toBe("refs/heads/main");
    expect(() => git(join(bares, `${refused.name}.git`), "rev-parse", "--git-dir")).toThrow();
  });
});

describe("checkout", () => {
  it("clones a GitHub-only repository through SSH into the default root and the row becomes local", async () => {
    const host = await start();
    const source = gitFixture(join(host.root, "sources"), "gamma").readme().commit();
    const { sshProgram } = await host.github.script({ repositories: [{ name: "gamma", from: source.path }] });
    const current = await open();
    const gamma = row(current, "gamma");
    await gamma.getByText("GitHub only").waitFor();

    const checkout = gamma.getByRole("button", { name: "Check out gamma" });
    await expect.poll(() => checkout.isEnabled(), { timeout: 30_000 }).toBe(true);
    await checkout.click();
    await gamma.getByText("local + GitHub").waitFor({ timeout: 30_000 });
    await current.getByText("Checked out gamma", { exact: true }).waitFor();

    expect(git(join(host.buildsDir, "gamma"), "rev-parse", "HEAD")).toBe(source.head());
    expect(git(join(host.buildsDir, "gamma"), "remote", "get-url", "origin")).toBe("ssh://git@github.com/octocat/gamma.git");
    // The SSH stand-in notes the arguments of its last run: the upload of octocat/gamma.
    expect(readFileSync(join(dirname(sshProgram), "ssh.log"), "utf8")).toContain("git-upload-pack '/octocat/gamma.git'");
    await current.mouse.move(0, 0);
    await expectAccessible(current);
    await keepScreenshot(current, "checkout-done");
  });
});
