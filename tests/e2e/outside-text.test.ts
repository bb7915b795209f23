// Text from outside tried as an attacker writes it: a README that tries to cover the drawer or
// the window, one too large to draw, and folder and repository names that pass for other names.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { expectAccessible, keepScreenshot } from "./browser";
import { git, gitFixture, plainFolder } from "./fixtures";
import type { GithubRepository, HostOptions } from "./host";
import { drawnRaw, projectRow, screenScenarios } from "./screen";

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

describe("outside names read as they are wherever they are drawn", () => {
  it("escapes a branch, its upstream, a description, a resource label and its provider in text, tooltips and names", async () => {
    const RLO = "\u202E";
    const host = await scenario.start(signedIn([{ name: "notes", description: `Release notes ${RLO}exe.txt` }]));
    const branch = `main${RLO}txt.exe`;
    const fixture = gitFixture(host.buildsDir, "notes").commit().originOnGitHub("octocat", "notes");
    git(fixture.path, "checkout", "-q", "-b", branch);
    git(fixture.path, "update-ref", `refs/remotes/origin/${branch}`, "HEAD");
    git(fixture.path, "branch", "-q", `--set-upstream-to=origin/${branch}`);
    const loaded = await host.ipc("load_project_metadata");
    const store = loaded.body as { projects: Record<string, unknown>; tags: unknown[] };
    const resource = { id: "r1", label: `Bank ${RLO}nigol`, url: "https://bank.example/", kind: "admin", provider: `${RLO}yfilten`, environment: null, notes: "", pinned: true, source: "manual", sourceKey: null, evidence: null, createdAt: 1, updatedAt: 1 };
    const spaced = { ...resource, id: "r2", label: "Bank\tlogin\nsecond line", provider: "", pinned: false };
    store.tags = [{ id: "tag-two", label: "two\nlines", color: "#3987e5", description: "", order: 0 }];
    store.projects = { ...store.projects, "github:octocat/notes": { categoryId: null, tagIds: ["tag-two"], roleId: null, priority: null, pillarIds: [], notes: "", resources: [resource, spaced] } };
    expect((await host.ipc("save_project_metadata", { store })).status).toBe(200);
    const current = await scenario.openProjects();
    await current.setViewportSize({ width: 1000, height: 650 });
    const row = projectRow(current, "notes");
    await row.waitFor();

    // The row: the Health cell, its upstream in the tooltip and the caption.
    const health = row.locator(".health-branch");
    await expect.poll(() => health.innerText()).toBe("main\\u{202E}txt.exe");
    await row.getByText("Release notes \\u{202E}exe.txt").waitFor();
    await health.hover();
    // The branch is cut at 100 px: the tooltip gives it whole above the upstream.
    await expect.poll(() => current.getByRole("tooltip").innerText()).toBe("main\\u{202E}txt.exe\nUpstream: origin/main\\u{202E}txt.exe");
    await keepScreenshot(current, "outside-text-branch-tooltip");
    expect(await drawnRaw(current, RLO)).toStrictEqual([]);

    // A tag is one line: its line break shows escaped on the row's chip and in the Tags filter.
    const twoLines = "two\\u{000A}lines";
    await row.getByRole("button", { name: `Filter projects by tag ${twoLines}` }).getByText(twoLines, { exact: true }).waitFor();
    await current.getByRole("button", { name: "Filters", exact: true }).click();
    const popover = current.getByRole("presentation").filter({ hasText: "Project organization filters" });
    await popover.getByRole("combobox", { name: "Tags" }).click();
    const tagOption = current.getByRole("listbox").getByRole("option", { name: new RegExp(`^${twoLines.replace(/[\\{}]/g, "\\$&")}`) });
    expect(await tagOption.getByText(twoLines, { exact: true }).count()).toBe(1);
    await keepScreenshot(current, "outside-text-tags-filter");
    await current.keyboard.press("Escape");
    await current.getByRole("listbox").waitFor({ state: "detached" });
    await current.keyboard.press("Escape");
    await popover.waitFor({ state: "detached" });

    // The row's resources menu: each entry's text and name.
    await row.getByRole("button", { name: "Open resources for notes" }).click();
    const menu = current.getByRole("menu");
    const entry = menu.getByRole("menuitem", { name: /^Bank \\u\{202E\}nigol/ });
    await entry.waitFor();
    expect(await entry.innerText()).toContain("\\u{202E}yfilten");
    // A label is one line: its tab and line break show escaped, as a name's do.
    const spacedEntry = menu.getByRole("menuitem", { name: /^Bank\\u\{0009\}login/ });
    expect((await spacedEntry.innerText()).split("\n")[0]).toBe("Bank\\u{0009}login\\u{000A}second line");
    expect(await drawnRaw(current, RLO)).toStrictEqual([]);
    await expect.poll(() => menu.evaluate((list) => getComputedStyle(list.closest(".MuiPaper-root")!).opacity)).toBe("1");
    await keepScreenshot(current, "outside-text-resources-menu-escaped");
    await current.keyboard.press("Escape");

    // The drawer: the Git health, the label, the provider chip and the open button's tooltip and name.
    const drawer = await openDrawer(current, "notes");
    const resources = drawer.getByRole("region", { name: "Project resources" });
    await resources.getByText("Bank \\u{202E}nigol").waitFor();
    await resources.getByText("\\u{202E}yfilten").waitFor();
    expect(await resources.getByText(/^Bank\\u\{0009\}/).innerText()).toBe("Bank\\u{0009}login\\u{000A}second line");
    const open = resources.getByRole("button", { name: "Open Bank \\u{202E}nigol", exact: true });
    await open.hover();
    await expect.poll(() => current.getByRole("tooltip").innerText()).toBe("Open Bank \\u{202E}nigol");
    const gitHealth = drawer.getByRole("region", { name: "Git health" });
    await gitHealth.getByText("origin/main\\u{202E}txt.exe").waitFor();
    await gitHealth.getByText("main\\u{202E}txt.exe", { exact: true }).waitFor();
    expect(await drawnRaw(current, RLO)).toStrictEqual([]);
    await resources.scrollIntoViewIfNeeded();
    await keepScreenshot(current, "outside-text-drawer-escaped");
    await expectAccessible(current);
  });
});

/// How far each element matching `selector` reaches past the right edge of its region (the
/// nearest ancestor matching `region`). An element inside a box that clips it shows no further
/// than that box, which is measured itself.
async function overflow(current: Page, selector: string, region: string): Promise<number[]> {
  return current.evaluate(
    ([selector, region]) => {
      const clipped = (element: Element, end: Element) => {
        for (let box = element.parentElement; box !== null && box !== end; box = box.parentElement) {
          if (getComputedStyle(box).overflowX !== "visible") return true;
        }
        return false;
      };
      return [...document.querySelectorAll(selector)]
        .filter((element) => !clipped(element, element.closest(region)!))
        .map((element) => Math.max(0, Math.round(element.getBoundingClientRect().right - element.closest(region)!.getBoundingClientRect().right)));
    },
    [selector, region] as const,
  );
}

/// Whether the window's own content reaches past its right edge (a region scrolling by itself,
/// such as the table, does not count).
const sideways = (current: Page) =>
  current.evaluate(() => [document.documentElement, document.body, document.querySelector("main")].some((element) => element !== null && element.scrollWidth > element.clientWidth + 1));

describe("long outside text stays in its region", () => {
  const language = "Verylonglanguage".repeat(19).slice(0, 300);
  const label = "Deployment-dashboard-".repeat(4).slice(0, 80);

  it("cuts or wraps a 300-character language name and an 80-character resource label at 1280x800, and shows addresses as they open", async () => {
    const host = await scenario.start(
      signedIn([{ name: "wide", primaryLanguage: { name: language, color: "#3178c6" }, homepageUrl: "https://\u0430pple.com/login" }]),
    );
    const loaded = await host.ipc("load_project_metadata");
    const store = loaded.body as { projects: Record<string, unknown> };
    const resource = { id: "r1", label, url: "https://evil.example/\u202Ehttps://github.com", kind: "website", provider: "", environment: null, notes: "", pinned: false, source: "manual", sourceKey: null, evidence: null, createdAt: 1, updatedAt: 1 };
    const wideHost = { ...resource, id: "r2", label: "Wide host", url: `https://github.com.${"w".repeat(60)}.evil.example/login` };
    store.projects = {
      ...store.projects,
      "github:octocat/wide": { categoryId: null, tagIds: [], roleId: null, priority: null, pillarIds: [], notes: "", resources: [resource, wideHost] },
    };
    expect((await host.ipc("save_project_metadata", { store })).status).toBe(200);
    const current = await scenario.openProjects();
    await current.setViewportSize({ width: 1280, height: 800 });
    const row = projectRow(current, "wide");
    await row.waitFor();

    // The projects screen's language legend: the name is cut inside the window.
    const legend = current.getByText(language, { exact: true }).first();
    await legend.waitFor();
    expect(await legend.evaluate((name) => name.getBoundingClientRect().right <= document.documentElement.clientWidth)).toBe(true);
    expect(await sideways(current)).toBe(false);

    // The resources menu: the saved resource and the homepage suggestion show the address they open.
    await row.getByRole("button", { name: "Open resources for wide" }).click();
    const menu = current.getByRole("menu");
    await menu.getByText("Project website").waitFor();
    const addresses = await menu.locator(".shown-address").allTextContents();
    expect(addresses).toStrictEqual([
      "https://evil.example/\\u{202E}https://github.com",
      `https://…${"w".repeat(26)}.evil.example/login`,
      "https://xn--pple-43d.com/login",
    ]);
    expect(Math.max(...(await overflow(current, "[role=menu] *", "[role=menu]")))).toBe(0);
    // A host wider than the menu loses its start, never its end.
    const hostEnd = await menu.locator(".shown-address").nth(1).evaluate((address) => {
      const host = address.querySelector("[dir=ltr] [dir=ltr]")!.getBoundingClientRect();
      return { hostRight: host.right, right: address.getBoundingClientRect().right, cut: host.left < address.getBoundingClientRect().left };
    });
    expect(hostEnd.cut).toBe(true);
    expect(hostEnd.hostRight).toBeLessThanOrEqual(hostEnd.right + 0.5);
    await expect.poll(() => menu.evaluate((list) => getComputedStyle(list.closest(".MuiPaper-root")!).opacity)).toBe("1");
    await keepScreenshot(current, "outside-text-resources-menu");
    await current.keyboard.press("Escape");

    // The drawer: the label wraps inside the resources section.
    const drawer = await openDrawer(current, "wide");
    await drawer.getByText(label).waitFor();
    expect(Math.max(...(await overflow(current, "[aria-label='Details of wide'] *", "[aria-label='Details of wide']")))).toBe(0);
    await drawer.getByText(label).scrollIntoViewIfNeeded();
    await keepScreenshot(current, "outside-text-drawer-label");
    // A triple click selects the whole address, which copies on one line, as it reads (a triple
    // click's selection ends with the line's break).
    const shown = drawer.locator(".shown-address").first();
    await shown.click({ clickCount: 3 });
    await current.keyboard.press("Control+C");
    await expect.poll(async () => (await current.evaluate(() => navigator.clipboard.readText())).trimEnd()).toBe("https://evil.example/\\u{202E}https://github.com");
    // So does a drag from its left edge to its right.
    const { x, y, width, height } = (await shown.boundingBox())!;
    await current.mouse.move(x, y + height / 2);
    await current.mouse.down();
    await current.mouse.move(x + width / 2, y + height / 2);
    await current.mouse.move(x + width - 1, y + height / 2);
    await current.mouse.up();
    expect(await current.evaluate(() => document.getSelection()!.toString())).toBe("https://evil.example/\\u{202E}https://github.com");
    await drawer.getByRole("button", { name: "Close project details" }).click();

    // The statistics: the Languages card keeps its counts in the window.
    await current.getByRole("button", { name: "Open account menu" }).click();
    await current.getByRole("menuitem", { name: "Statistics" }).click();
    const card = current.getByRole("region", { name: "Languages" });
    await card.getByText(language).waitFor();
    expect(await sideways(current)).toBe(false);
    expect(Math.max(...(await overflow(current, "[aria-label=Languages] *", "[aria-label=Languages]")))).toBe(0);
    expect(await card.evaluate((section) => section.getBoundingClientRect().right <= document.documentElement.clientWidth)).toBe(true);
    await card.scrollIntoViewIfNeeded();
    await keepScreenshot(current, "outside-text-statistics-languages");
  });
});

describe("a README speaks in its own voice", () => {
  it("names no link or box as the program's controls, shows where a link goes and keeps the README when a link is refused", async () => {
    const readme =
      '<p><a href="https://example.com/docs" aria-label="Close project details" role="button">Read the docs</a></p>' +
      '<ul><li><input type="checkbox" disabled aria-label="Select all projects"> buy milk</li></ul>' +
      '<p><a href="https://evil.example/login">https://github.com/octocat/voice</a> <a href="https://github.com/octocat/voice">https://github.com/octocat/voice</a></p>' +
      '<p><a href="ftp://files.example/x">Files</a> <a href="https://user:secret@example.com/a">Login</a></p>';
    const host = await scenario.start(signedIn([{ name: "voice", readme }]));
    const current = await scenario.open();
    await current.setViewportSize({ width: 1000, height: 650 });
    const drawer = await openDrawer(current, "voice");
    const box = drawer.getByRole("region", { name: "README", exact: true });
    await box.getByText("buy milk").waitFor();

    // The README's controls are named by their own text; the drawer's button is the only one of its name.
    expect(await current.getByRole("button", { name: "Close project details" }).count()).toBe(1);
    expect(await current.getByRole("link", { name: "Close project details" }).count()).toBe(0);
    expect(await box.getByRole("link", { name: "Read the docs" }).count()).toBe(1);
    expect(await current.getByRole("checkbox", { name: "Select all projects" }).count()).toBe(0);
    expect(await box.getByRole("checkbox", { name: "buy milk" }).count()).toBe(1);
    expect(await box.locator(".readme [role], .readme [aria-label]:not(input)").count()).toBe(0);

    // A link whose text is another address shows where it goes on focus, as its description too.
    const evil = box.getByRole("link", { name: "https://github.com/octocat/voice" }).first();
    await evil.focus();
    const target = current.getByRole("tooltip");
    await expect.poll(() => target.innerText()).toBe("https://evil.example/login");
    const described = await evil.evaluate((link) => document.getElementById(link.getAttribute("aria-describedby") ?? "")?.textContent ?? null);
    expect(described).toBe("https://evil.example/login");
    await keepScreenshot(current, "outside-text-readme-link-target");
    // One that reads as its own address shows nothing more; a named one shows its address under the pointer.
    await box.getByRole("link", { name: "https://github.com/octocat/voice" }).nth(1).focus();
    await target.waitFor({ state: "detached" });
    await box.getByRole("link", { name: "Files" }).hover();
    await expect.poll(() => target.innerText()).toBe("ftp://files.example/x");

    // Refused links leave the README in place, with a note naming the link and why.
    const refusal = "Only credential-free HTTP and HTTPS URLs can be opened";
    await box.getByRole("link", { name: "Files" }).click();
    await drawer.getByText(`Could not open ftp://files.example/x: ${refusal}`).waitFor();
    await box.getByRole("link", { name: "Login" }).click();
    await drawer.getByText(`Could not open https://example.com/a: ${refusal}`).waitFor();
    expect(await box.getByText("buy milk").isVisible()).toBe(true);
    await keepScreenshot(current, "outside-text-readme-refused-link");
    await expectAccessible(current);
    const opened = (await host.calls()).filter((call) => call.name === "open_external_url").length;
    expect(opened).toBe(2);
  });
});

describe("a README draws while the page answers", () => {
  it("runs a timer between the frames that draw a README of one 1.9 MB word, which wraps inside its box", async () => {
    await scenario.start(signedIn([{ name: "word", readme: `<p>${"a".repeat(1_900_000)}</p>` }]));
    const current = await scenario.open();
    const drawer = await openDrawer(current, "word");
    const box = drawer.locator(".readme");
    await box.waitFor();
    // A task queued while the box is still drawing runs before the drawing ends.
    const answered = await box.evaluate(
      (readme) =>
        new Promise<string>((resolve) => {
          const check = () => {
            if (readme.getAttribute("aria-busy") === "true") setTimeout(() => resolve(readme.getAttribute("aria-busy") ?? "drawn"), 0);
            else if (readme.firstChild) resolve("drawn before a task ran");
            else requestAnimationFrame(check);
          };
          check();
        }),
    );
    expect(answered).toBe("true");
    await box.and(current.locator(":not([aria-busy])")).waitFor({ timeout: 120_000 });
    // The word wraps inside the box: nothing scrolls sideways.
    expect(await box.evaluate((readme) => readme.scrollWidth <= readme.clientWidth)).toBe(true);
    expect(await box.evaluate((readme) => readme.textContent!.length)).toBe(1_900_000);
    await keepScreenshot(current, "outside-text-long-word-readme");
  });

  it("draws a table of 385,000 cells up to the element budget and says the rest is left out", async () => {
    await scenario.start(signedIn([{ name: "cells", readme: `<table>${`<tr>${"<td>c".repeat(10)}`.repeat(38_500)}</table>` }]));
    const current = await scenario.open();
    const drawer = await openDrawer(current, "cells");
    const readme = drawer.getByRole("region", { name: "README", exact: true });
    await readme.getByText("Only the beginning of this README is shown: it holds more than 20,000 elements.").waitFor({ timeout: 120_000 });
    const box = readme.locator(".readme");
    await box.and(current.locator(":not([aria-busy])")).waitFor({ timeout: 120_000 });
    // The table's start tag and rows of eleven up to the budget of 20,000: 1,818 whole rows.
    expect(await box.evaluate((element) => element.querySelectorAll("td").length)).toBe(18_180);
    // Drawn as tables of its rows whose columns line up.
    const lefts = await box.evaluate((element) => [...element.querySelectorAll("table")].map((table) => table.rows[0].cells[3].getBoundingClientRect().left));
    expect(lefts.length).toBeGreaterThan(10);
    expect(new Set(lefts).size).toBe(1);
    await readme.getByText(/^Only the beginning/).scrollIntoViewIfNeeded();
    await keepScreenshot(current, "outside-text-readme-cut");
  });
});
