// Text from outside tried as an attacker writes it: a README that tries to cover the drawer or
// the window, one too large to draw, and folder and repository names that pass for other names.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { expectAccessible, keepScreenshot } from "./browser";
import { plainFolder } from "./fixtures";
import type { GithubRepository, HostOptions } from "./host";
import { projectRow, screenScenarios } from "./screen";

const scenario = screenScenarios();

type Violations = { __violations?: string[] };

/// What a scenario's page may report: the refused style attributes of a README's own markup,
/// seen by the sanitizer's parse, and nothing else.
let allowedViolations = new Set<string>();

// The page sets its styles through the CSSOM and nonce-carrying style elements only: drawers,
// dialogs, menus and tooltips run without a policy violation.
beforeAll(async () => {
  await scenario.browser.context.addInitScript(() => {
    const seen: string[] = ((window as Violations).__violations = []);
    document.addEventListener("securitypolicyviolation", (event) => seen.push(`${event.violatedDirective} ${event.blockedURI}`));
  });
});

afterEach(async () => {
  const current = scenario.page;
  const allowed = allowedViolations;
  allowedViolations = new Set();
  if (!current || current.isClosed()) return;
  const seen = (await current.evaluate(() => (window as Violations).__violations)) ?? [];
  expect(seen.filter((violation) => !allowed.has(violation))).toStrictEqual([]);
});

const signedIn = (repositories: GithubRepository[]): HostOptions => ({
  token: "tok",
  github: { login: "octocat", tokens: ["tok"], repositories },
});

async function openDrawer(current: Page, shown: string): Promise<Locator> {
  await projectRow(current, shown).getByRole("button", { name: `Open details for ${shown}` }).click();
  const drawer = current.getByRole("region", { name: `Details of ${shown}` });
  await drawer.waitFor();
  return drawer;
}

/// What lies at the middle of `target`, brought into sight: true when it is the target itself or
/// inside it.
const onTop = async (target: Locator) => {
  await target.scrollIntoViewIfNeeded();
  return target.evaluate((element) => {
    const box = element.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return hit !== null && element.contains(hit);
  });
};

const covering =
  "<h1>Covering</h1>" +
  '<a href="https://example.com/x" style="position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:2147483647;opacity:0">.</a>' +
  '<div class="MuiDrawer-paper MuiModal-root" style="position:fixed;inset:0;background:#fff;z-index:99999">GitHub access token expired' +
  '<input type="password" placeholder="Token" autofocus></div>' +
  '<button popovertarget="cover">Show the cover</button><div popover id="cover">cover the whole window</div>' +
  '<dialog open>A dialog over the page</dialog>' +
  "<p>Kept text</p>";

describe("a README stays inside its drawer", () => {
  it("leaves the close button on top before and after a click on a popover opener", async () => {
    const host = await scenario.start(signedIn([{ name: "cover", readme: covering }]));
    allowedViolations = new Set(["style-src-attr inline"]);
    const current = await scenario.open();
    const drawer = await openDrawer(current, "cover");
    const readme = drawer.getByRole("region", { name: "README", exact: true });
    await readme.getByText("Kept text").waitFor();
    const close = drawer.getByRole("button", { name: "Close project details" });

    expect(await onTop(close)).toBe(true);
    // Nothing of the README places itself, raises itself or asks for a password.
    const html = await readme.locator(".readme").innerHTML();
    for (const piece of ["style=", "popover", "class=", "<dialog", "<input", "autofocus", "<button"]) expect(html).not.toContain(piece);
    await readme.getByText("Show the cover").click();
    expect(await onTop(close)).toBe(true);
    expect(await current.evaluate(() => document.querySelectorAll(":popover-open, dialog[open]").length)).toBe(0);
    // Every part of the README lies within its box.
    const within = await readme.evaluate((region) => {
      const box = region.querySelector(".readme")!;
      const outer = box.getBoundingClientRect();
      const clipped = [...box.querySelectorAll("*")].every((element) => {
        const inner = element.getBoundingClientRect();
        return inner.width === 0 || (inner.left >= outer.left - 1 && inner.top >= outer.top - 1);
      });
      return { clipped, contain: getComputedStyle(box).contain };
    });
    expect(within).toStrictEqual({ clipped: true, contain: "layout paint" });
    await readme.scrollIntoViewIfNeeded();
    await keepScreenshot(current, "outside-text-covering-readme");

    // A real click on the close button closes the drawer and opens no README link.
    await close.click();
    await drawer.waitFor({ state: "hidden" });
    expect((await host.calls()).filter((call) => call.name === "open_external_url")).toStrictEqual([]);
  });

  it("shows the size message in place of a GitHub README above 2 MiB", async () => {
    const huge = "<p>" + "word ".repeat(1_000_000) + "</p>";
    await scenario.start(signedIn([{ name: "huge", readme: huge }]));
    const current = await scenario.open();
    const drawer = await openDrawer(current, "huge");
    const readme = drawer.getByRole("region", { name: "README", exact: true });
    await readme.getByText("The GitHub README exceeds the 2 MiB display limit").waitFor();
    expect(await readme.getByText("word word").count()).toBe(0);
    await keepScreenshot(current, "outside-text-huge-readme");
  });
});

describe("names show what they are", () => {
  it("shows hidden characters escaped in the rows and the Trash dialog, and confirms on the phrase as shown", async () => {
    const host = await scenario.start(signedIn([]));
    for (const name of ["client-api", "\u202Eipa-tneilc", "client-api\u200B", "\u2066client-api\u2069"]) plainFolder(host.buildsDir, name);
    const current = await scenario.openProjects();

    const shown = ["client-api", "\\u{202E}ipa-tneilc", "client-api\\u{200B}", "\\u{2066}client-api\\u{2069}"];
    for (const name of shown) {
      const row = projectRow(current, name);
      await row.waitFor();
      expect(await row.locator(".project-name").innerText()).toBe(name);
    }
    await keepScreenshot(current, "outside-text-names");

    // What a user sees is what they type; what looks the same but is not does not confirm.
    const cases = [
      { folder: "\u202Eipa-tneilc", phrase: "\\u{202E}ipa-tneilc", lookalike: ".mrifnoc ot client-api" },
      { folder: "client-api\u200B", phrase: "client-api\\u{200B}", lookalike: "client-api" },
    ];
    for (const { folder, phrase, lookalike } of cases) {
      await projectRow(current, phrase).getByRole("button", { name: `Move ${phrase} to Trash` }).click();
      const dialog = current.getByRole("dialog", { name: `Move ${phrase} to Trash?` });
      await dialog.getByText(`Type ${phrase} to confirm.`).waitFor();
      const field = dialog.getByRole("textbox", { name: `Type ${phrase} to confirm` });
      const confirm = dialog.getByRole("button", { name: "Move to Trash" });
      await field.fill(lookalike);
      expect(await confirm.isDisabled()).toBe(true);
      await field.fill("");
      await field.pressSequentially(phrase);
      await expect.poll(() => confirm.isEnabled()).toBe(true);
      if (folder.startsWith("\u202E")) {
        await expectAccessible(current);
        await keepScreenshot(current, "outside-text-trash-dialog");
      }
      await field.press("Enter");
      await dialog.waitFor({ state: "detached" });
      await projectRow(current, phrase).waitFor({ state: "detached" });
      // The command got the real name.
      expect(existsSync(join(host.buildsDir, folder))).toBe(false);
    }
    expect(existsSync(join(host.buildsDir, "client-api"))).toBe(true);
  });
});
