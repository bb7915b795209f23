// The fixture builder makes the states the screens show, as the backend's scan reads them.
import { join } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import type { PublishScanResult, ScanEntry, ScanResult } from "../../ui/src/shell/records";
import { gitFixture, plainFolder } from "./fixtures";
import { startHost, type Host } from "./host";

let host: Host;

beforeAll(async () => {
  host = await startHost({ fakeGithub: false });
});

afterAll(async () => {
  await host?.stop();
});

it("makes each Git state the scan reports", async () => {
  const upstreams = join(host.root, "upstreams");
  gitFixture(host.buildsDir, "unborn");
  gitFixture(host.buildsDir, "dirty").commit().dirty();
  gitFixture(host.buildsDir, "ahead").commit().upstream(join(upstreams, "ahead.git")).ahead(2);
  gitFixture(host.buildsDir, "behind").commit().upstream(join(upstreams, "behind.git")).behind(3);
  gitFixture(host.buildsDir, "detached").commit().commit().detached();
  gitFixture(host.buildsDir, "linked").readme("# Linked\n").packageHomepage("https://linked.example.com/").originOnGitHub("octocat");
  plainFolder(host.buildsDir, "plain");

  const scan = (await host.ipc("scan_builds")).body as ScanResult;
  const entry = (folder: string): ScanEntry => scan.entries.find((candidate) => candidate.folder === folder)!;
  expect(entry("unborn").gitHealth).toMatchObject({ unborn: true, dirty: false });
  expect(entry("dirty").gitHealth).toMatchObject({ dirty: true, unborn: false });
  expect(entry("ahead").gitHealth).toMatchObject({ upstream: "upstream/main", ahead: 2, behind: 0 });
  expect(entry("behind").gitHealth).toMatchObject({ upstream: "upstream/main", ahead: 0, behind: 3 });
  expect(entry("detached").gitHealth).toMatchObject({ detached: true, branch: null });
  expect(entry("linked")).toMatchObject({ remote: "git@github.com:octocat/linked.git", hasReadme: true });
  expect(entry("linked").resourceSuggestions.map((suggestion) => suggestion.url)).toContain("https://linked.example.com/");
  expect(entry("plain")).toMatchObject({ isGit: false, gitHealth: null });
});

it("makes the LFS pointer and the .env secret the publish review reports", async () => {
  gitFixture(host.buildsDir, "lfs").commit().lfsPointer();
  gitFixture(host.buildsDir, "secret").commit().envSecret();
  const rootId = ((await host.ipc("scan_builds")).body as ScanResult).roots[0].id;
  const review = (folder: string) => host.ipc("scan_publish", { request: { rootId, folder } });
  const rules = async (folder: string) =>
    ((await review(folder)).body as PublishScanResult).findings.map((finding) => [finding.file, finding.rule]);
  expect(await rules("lfs")).toStrictEqual([["assets/model.bin", "Git LFS content was not inspected"]]);
  expect(await rules("secret")).toStrictEqual([
    [".env", "Environment file appears in Git history"],
    [".env", "AWS secret key assignment"],
  ]);
});
