// Publishing a fixture folder from the browser lands the reviewed commit in the bare repository
// that the fake GitHub created, and a checkout clones that repository back.
import { renameSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { keepScreenshot, openBrowser, openPage, type Browser } from "./browser";
import { clientValue, installClient, scanBuilds } from "./client";
import { git, gitFixture } from "./fixtures";
import { startHost, type Host } from "./host";

let browser: Browser;
let host: Host;
let page: Page;

beforeAll(async () => {
  host = await startHost({ token: "ghp_publish", github: { login: "octocat" } });
  browser = await openBrowser();
  page = await openPage(browser, host.url);
  await installClient(page);
});

afterAll(async () => {
  if (page) await keepScreenshot(page, "publish-and-checkout");
  await browser?.close();
  await host?.stop();
});

const run = <T>(wrapper: string, ...args: unknown[]): Promise<T> => clientValue<T>(page, wrapper, ...args);

it("publishes the reviewed commit to the created repository and clones it back", async () => {
  const source = gitFixture(host.buildsDir, "site-source").readme("# Site\n").commit({ "index.html": "<p>hi</p>\n" });
  const reviewed = source.head();
  const scan = await scanBuilds<{ roots: { id: string }[] }>(page);
  const rootId = scan.roots[0].id;

  const review = await run<{ snapshot: string; findings: unknown[] }>("scanPublish", { rootId, folder: "site-source" });
  expect(review.findings).toStrictEqual([]);
  const result = await run<{ ok: boolean; url: string; steps: string[] }>("publishRepo", {
    rootId, folder: "site-source", name: "site", description: "A site", isPrivate: false,
    useExistingRepository: false, overrideRisks: false, scanSnapshot: review.snapshot,
  });
  expect(result).toMatchObject({ ok: true, url: "https://github.com/octocat/site" });

  const { bares } = await host.github.info();
  const bare = join(bares, "octocat", "site.git");
  expect(git(bare, "rev-parse", "refs/heads/main")).toBe(reviewed);
  expect(git(source.path, "remote", "get-url", "origin")).toBe("git@github.com:octocat/site.git");
  // The user's own Git sees the branch up to date with its upstream, as after a normal push.
  expect(git(source.path, "rev-parse", "refs/remotes/origin/main")).toBe(reviewed);
  expect(git(source.path, "status", "-sb").split("\n")[0]).toBe("## main...origin/main");
  const created = (await host.github.requests()).find((request) => request.method === "POST" && request.path === "/user/repos");
  expect(JSON.parse(created!.body)).toMatchObject({ name: "site", description: "A site", private: false });

  const listed = await run<{ repos: { name: string; description: string }[] }>("fetchAllRepos");
  expect(listed.repos).toMatchObject([{ name: "site", description: "A site" }]);
  // A repository already present in the workspace is not checked out again: move the source away.
  renameSync(source.path, join(host.root, "site-source"));
  await scanBuilds(page);
  await run<string>("checkoutRepo", { owner: "octocat", name: "site" });
  expect(git(join(host.buildsDir, "site"), "rev-parse", "HEAD")).toBe(reviewed);
});
