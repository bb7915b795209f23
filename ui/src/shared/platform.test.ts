import { describe, expect, it } from "vitest";
import { isAdditiveClick, platformFamily, platformWording } from "./platform";

describe("platformFamily", () => {
  it.each([
    ["the backend's Linux", "Linux", "MacIntel", "linux"],
    ["the backend's macOS", "macOS", "Linux x86_64", "mac"],
    ["another backend platform", "Windows", "Linux x86_64", "other"],
    ["the browser while the backend is unknown", null, "Linux x86_64", "linux"],
    ["a Mac browser", undefined, "MacIntel", "mac"],
    ["an empty backend answer", "", "Win32", "other"],
  ] as const)("follows %s", (_label, backend, browser, family) => {
    expect(platformFamily(backend, browser)).toBe(family);
  });
});

describe("platformWording", () => {
  it("keeps the original texts on macOS and swaps the desktop's names on Linux", () => {
    const mac = platformWording("mac");
    const linux = platformWording("linux");
    expect(platformWording("other")).toEqual(mac);
    expect(`Filter only Web. ${linux.additiveHint}.`).toBe("Filter only Web. Hold Ctrl to add it.");
    expect(`Filter only Web. ${mac.additiveHint}.`).toBe("Filter only Web. Hold Command or Control to add it.");
    expect(`A workspace may live inside ${linux.workspaceSyncPlaces}.`).toBe(
      "A workspace may live inside a synced folder (Dropbox, Nextcloud, a mounted Google Drive or another sync client).",
    );
    expect(linux.monospaceStack).toBe('ui-monospace, SFMono-Regular, Menlo, "DejaVu Sans Mono", "Liberation Mono", monospace');
    for (const key of Object.keys(mac) as (keyof typeof mac)[]) expect(linux[key]).not.toBe(mac[key]);
  });
});

describe("isAdditiveClick", () => {
  it.each([
    [{ ctrlKey: true, metaKey: false }, true],
    [{ ctrlKey: false, metaKey: true }, true],
    [{ ctrlKey: false, metaKey: false }, false],
  ])("%o is additive: %s", (event, additive) => {
    expect(isAdditiveClick(event)).toBe(additive);
  });
});
