/// What writing the clipboard needs of the browser; the page's own unless a test gives one.
export interface ClipboardAccess {
  clipboard: Pick<Clipboard, "write" | "writeText"> | undefined;
  makeItem: ((items: Record<string, Promise<Blob>>) => ClipboardItem) | undefined;
}

const pageAccess = (): ClipboardAccess => ({
  clipboard: typeof navigator === "undefined" ? undefined : navigator.clipboard,
  makeItem: typeof ClipboardItem === "function" ? (items) => new ClipboardItem(items) : undefined,
});

/// Writes a text that is still on its way (a command's answer) to the system clipboard; call it
/// in the click's own handler. WebKit lets a page write the clipboard only while it handles the
/// user's click, which is over once the answer arrives, so the write starts at once with a
/// clipboard item that waits for the text. Where the browser has no such items, the text is
/// written when it arrives. A failure of the text itself is reported as it is, before any failure
/// of the clipboard.
export async function copyText(text: Promise<string>, access: ClipboardAccess = pageAccess()): Promise<void> {
  const { clipboard, makeItem } = access;
  let writing: Promise<void>;
  if (!clipboard) {
    writing = Promise.reject(new Error("The clipboard is not available in this window"));
  } else if (makeItem) {
    const item = makeItem({ "text/plain": text.then((value) => new Blob([value], { type: "text/plain" })) });
    writing = clipboard.write([item]);
  } else {
    writing = text.then((value) => clipboard.writeText(value));
  }
  // Settled here, so that a failed text leaves no unhandled failure of the write behind.
  const written = writing.then(
    () => null,
    (failure: unknown) => ({ failure }),
  );
  await text;
  const outcome = await written;
  if (outcome) throw outcome.failure;
}
