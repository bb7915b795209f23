// Which focus the user moved. The keys that move it (Tab, the arrows, Home, End, a letter in a menu)
// call up the tooltip of what they reach; the keys that act or close (Enter, Space, Escape) and the
// pointer leave the focus where the program puts it (the first control of what opened, the opener
// of what closed), which shows none: one Escape then closes what one key opened.

/// Keys that act on the focused control or close a layer rather than move the focus.
const ACTING = new Set(["Enter", " ", "Escape"]);
/// Keys held with others, which say nothing of their own.
const MODIFIERS = new Set(["Shift", "Control", "Alt", "AltGraph", "Meta", "CapsLock"]);

/// The last key pressed, null after a press of the pointer (and before any key).
let lastKey: string | null = null;

/// What `key` (a keydown's `key`) makes of the last key: a modifier leaves it as it was.
export const nextLastKey = (last: string | null, key: string): string | null => (MODIFIERS.has(key) ? last : key);

/// Whether a focus that arrives after `last` was moved by the user.
export const movedByKey = (last: string | null): boolean => last !== null && !ACTING.has(last);

if (typeof window !== "undefined") {
  window.addEventListener("keydown", (event) => void (lastKey = nextLastKey(lastKey, event.key)), true);
  window.addEventListener("pointerdown", () => void (lastKey = null), true);
}

/// Whether the focus arriving now was moved by the user's keys.
export const focusMovedByUser = (): boolean => movedByKey(lastKey);
