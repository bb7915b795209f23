import { describe, expect, it } from "vitest";
import { projectRow, repo, scanEntry } from "./fixtures";
import {
  LEGACY_TOKEN_KEY,
  PREFERENCES_KEY,
  REPO_CACHE_KEY,
  clearRepoCache,
  preferencesStore,
  readLegacyToken,
  readRepoCache,
  writeRepoCache,
  type KeyValueStorage,
} from "./preferences";

class FakeStorage implements KeyValueStorage {
  items = new Map<string, string>();
  refuseWrites = false;
  constructor(entries: Record<string, string> = {}) {
    for (const [key, value] of Object.entries(entries)) this.items.set(key, value);
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.refuseWrites) throw new Error("The quota has been exceeded.");
    this.items.set(key, value);
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
}

const localRow = projectRow({ id: "local:Main:myapp", name: "MyApp", local: scanEntry("MyApp", { rootId: "Main" }) });
const joinedRow = projectRow({
  id: "github:myapp",
  name: "MyApp",
  repo: repo("MyApp"),
  local: scanEntry("MyApp", { rootId: "Main" }),
});

describe("preferencesStore", () => {
  it.each([
    ["no entry", undefined],
    ["text that is no JSON", "{"],
    ["a list", "[1]"],
    ["null", "null"],
  ])("reads %s as no flags", (_label, stored) => {
    const storage = new FakeStorage(stored === undefined ? {} : { [PREFERENCES_KEY]: stored });
    expect(preferencesStore.read(storage)).toEqual({});
  });

  it("keeps a pin set on a local row once the project joins its repository, and moves it at the next toggle", () => {
    const pinned = preferencesStore.toggle({}, "Octo", localRow, "pinned");
    expect(pinned).toEqual({ "octo/local:main:myapp": { favorite: false, pinned: true } });
    expect(preferencesStore.ids(pinned, "octo", [joinedRow]).pinnedIds).toEqual(new Set(["github:myapp"]));

    const favorite = preferencesStore.toggle(pinned, "octo", joinedRow, "favorite");
    expect(favorite).toEqual({ "octo/github:myapp": { favorite: true, pinned: true } });
  });

  it("removes the entry when its last flag goes off, and finds a legacy folder key", () => {
    const legacy = { "octo/local:myapp": { favorite: true, pinned: false }, "other/github:myapp": { favorite: true, pinned: false } };
    expect(preferencesStore.ids(legacy, "octo", [joinedRow]).favoriteIds).toEqual(new Set(["github:myapp"]));
    expect(preferencesStore.toggle(legacy, "octo", joinedRow, "favorite")).toEqual({
      "other/github:myapp": { favorite: true, pinned: false },
    });
  });

  it("finds a repository row's flags by its name before the first scan", () => {
    const unknown = projectRow({ id: "github:myapp", name: "MyApp", repo: repo("MyApp") });
    const stored = { "octo/myapp": { favorite: false, pinned: true } };
    expect(preferencesStore.ids(stored, "octo", [unknown]).pinnedIds).toEqual(new Set(["github:myapp"]));
  });

  it("sets and finds nothing without a login", () => {
    const stored = { "/github:myapp": { favorite: true, pinned: true } };
    expect(preferencesStore.toggle(stored, "", joinedRow, "favorite")).toBe(stored);
    const ids = preferencesStore.ids(stored, "", [joinedRow]);
    expect([...ids.favoriteIds, ...ids.pinnedIds]).toEqual([]);
  });

  it("writes the whole object and reads it back, and reports a refused write", () => {
    const storage = new FakeStorage();
    const preferences = preferencesStore.toggle({}, "octo", localRow, "favorite");
    preferencesStore.write(preferences, storage);
    expect(preferencesStore.read(storage)).toEqual(preferences);
    storage.refuseWrites = true;
    expect(() => preferencesStore.write({}, storage)).toThrow("The quota has been exceeded.");
  });
});

describe("the repository cache", () => {
  it("round-trips the login and repositories and is gone once cleared", () => {
    const storage = new FakeStorage();
    writeRepoCache({ login: "octo", repos: [repo("demo")] }, storage);
    expect(readRepoCache(storage)).toEqual({ login: "octo", repos: [repo("demo")] });
    clearRepoCache(storage);
    expect(readRepoCache(storage)).toBeNull();
  });

  it.each([["{"], ['{"login":"octo"}'], ['{"login":1,"repos":[]}'], ["[]"]])("reads %s as no cache", (stored) => {
    expect(readRepoCache(new FakeStorage({ [REPO_CACHE_KEY]: stored }))).toBeNull();
  });
});

describe("readLegacyToken", () => {
  it.each([
    ["bare text", " tok ", " tok "],
    ["a JSON text", '"tok"', "tok"],
    ["a JSON number", "123", "123"],
    ["blanks", "  ", null],
    ["an empty JSON text", '""', null],
  ])("reads %s", (_label, stored, token) => {
    expect(readLegacyToken(new FakeStorage({ [LEGACY_TOKEN_KEY]: stored }))).toBe(token);
  });

  it("gives nothing without an entry or without storage", () => {
    expect(readLegacyToken(new FakeStorage())).toBeNull();
    expect(readLegacyToken(null)).toBeNull();
  });
});
