import { describe, expect, it, vi } from "vitest";
import { deferred } from "../root/testing";
import { copyText, type ClipboardAccess } from "./clipboard";

/// A clipboard that keeps what reached it; items are kept as the record of promised blobs.
function fakeAccess(options: { items: boolean; refuse?: Error }) {
  const written: string[] = [];
  const write = vi.fn(async (items: ClipboardItems) => {
    const blob = await (items[0] as unknown as Record<string, Promise<Blob>>)["text/plain"];
    if (options.refuse) throw options.refuse;
    written.push(await blob.text());
  });
  const writeText = vi.fn(async (text: string) => {
    if (options.refuse) throw options.refuse;
    written.push(text);
  });
  const access: ClipboardAccess = {
    clipboard: { write, writeText },
    makeItem: options.items ? (items) => items as unknown as ClipboardItem : undefined,
  };
  return { access, write, writeText, written };
}

describe("copyText", () => {
  it.each([
    { name: "with clipboard items, the write starts in the click, before the text arrives", items: true },
    { name: "without them, the text is written when it arrives", items: false },
  ])("$name", async ({ items }) => {
    const fake = fakeAccess({ items });
    const text = deferred<string>();
    const copied = copyText(text.promise, fake.access);
    expect(fake.write).toHaveBeenCalledTimes(items ? 1 : 0);
    text.resolve("/home/me/builds/app");
    await copied;
    expect(fake.written).toEqual(["/home/me/builds/app"]);
    expect(fake.writeText).toHaveBeenCalledTimes(items ? 0 : 1);
  });

  it.each([true, false])("reports the text's own failure, not the clipboard's (items %s)", async (items) => {
    const fake = fakeAccess({ items, refuse: new Error("refused") });
    await expect(copyText(Promise.reject(new Error("Folder not found")), fake.access)).rejects.toThrow("Folder not found");
    expect(fake.written).toEqual([]);
  });

  it.each([true, false])("reports a refused write (items %s)", async (items) => {
    const fake = fakeAccess({ items, refuse: new Error("The request is not allowed") });
    await expect(copyText(Promise.resolve("/p"), fake.access)).rejects.toThrow("The request is not allowed");
  });

  it("says so where the window has no clipboard", async () => {
    await expect(copyText(Promise.resolve("/p"), { clipboard: undefined, makeItem: undefined })).rejects.toThrow(
      "The clipboard is not available in this window",
    );
  });
});
