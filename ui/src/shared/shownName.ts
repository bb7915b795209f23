// Folder and repository names come from outside: a name must show every character it holds, so
// that it cannot pass for another name and a user can type what is shown.

/// Characters that draw nothing, reorder their neighbours or break the line: controls, format
/// characters (bidirectional controls, zero-width characters, tags, the soft hyphen), lone
/// surrogates, separators other than the plain space, blank letters and invisible marks.
const HIDDEN =
  /[\p{Cc}\p{Cf}\p{Cs}\p{Zl}\p{Zp}\u00A0\u034F\u115F\u1160\u1680\u17B4\u17B5\u180B-\u180F\u2000-\u200F\u2028-\u202F\u205F-\u206F\u2800\u3000\u3164\uFFA0\uFFF9-\uFFFB\u{E0000}-\u{E0FFF}]/u;

/// Variation selectors choose a glyph for the character before them; only the emoji and text
/// selectors after a character outside ASCII are left alone (an emoji's presentation).
const VARIATION = /[\uFE00-\uFE0F\u{E0100}-\u{E01EF}]/u;
const PRESENTATION = /[\uFE0E\uFE0F]/u;

/// A zero-width joiner between two emoji (or an emoji's selector or skin tone and the next emoji)
/// is part of one emoji sequence, drawn as one picture: it hides nothing.
const EMOJI = /[\p{Extended_Pictographic}\p{Emoji_Modifier}\uFE0F]/u;

const escaped = (char: string): string => `\\u{${char.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}}`;

/// The name as the page shows it: every hidden character as `\u{XXXX}`, and spaces that would
/// not show (at either end, or after another space) likewise; a backslash that would read as the
/// start of such an escape is escaped too, so no name shows as another. A name with none is unchanged.
export function shownName(name: string): string {
  return escapeHidden(name, "name");
}

/// A text from outside that is not a name (a message, a warning, an error, a result) as the page
/// shows it: hidden characters escaped as in names, so that none reorders or hides what it says;
/// its spaces, line breaks and tabs stay as they are.
export function shownMessage(text: string): string {
  return escapeHidden(text, "message");
}

const KEPT_IN_MESSAGES = new Set(["\n", "\t"]);

/// How a text is drawn: a name, a message, or the value of an editable field of several lines or
/// of one ("line": its line breaks and tabs hidden too), whose spaces and backslashes show as typed.
type Drawn = "name" | "message" | "field" | "line";

/// Whether the character at `index` of `chars` draws nothing or reorders its neighbours.
function hiddenAt(chars: readonly string[], index: number, kind: Drawn): boolean {
  const char = chars[index];
  const previous = index > 0 ? chars[index - 1] : "";
  let hidden = HIDDEN.test(char);
  if (VARIATION.test(char)) hidden = !(PRESENTATION.test(char) && previous > "\u007F" && !HIDDEN.test(previous) && !VARIATION.test(previous));
  if (char === "\u200D") hidden = !(EMOJI.test(previous) && EMOJI.test(chars[index + 1] ?? ""));
  if ((kind === "message" || kind === "field") && KEPT_IN_MESSAGES.has(char)) hidden = false;
  if (char === " ") hidden = kind === "name" && (index === 0 || index === chars.length - 1 || previous === " ");
  if (char === "\\") hidden = (kind === "name" || kind === "message") && chars[index + 1] === "u" && chars[index + 2] === "{";
  return hidden;
}

function escapeHidden(text: string, kind: "name" | "message"): string {
  const chars = Array.from(text);
  let out = "";
  for (let index = 0; index < chars.length; index++) out += hiddenAt(chars, index, kind) ? escaped(chars[index]) : chars[index];
  return out;
}

/// What an editable field shows in place of each hidden character: one mark, so that none can
/// reorder the text around the caret, while the value keeps the character.
export const HIDDEN_MARK = "\u25CC";

/// `value` as an editable field shows it: each hidden character one `HIDDEN_MARK`, character for
/// character, so a place in the shown text is the same place in the value.
export function markedField(value: string, multiline = false): string {
  const chars = Array.from(value);
  return chars.map((char, index) => (hiddenAt(chars, index, multiline ? "field" : "line") ? HIDDEN_MARK : char)).join("");
}

/// The hidden characters of `value` that its field shows as marks, escaped, in order and once each.
export function markedCharacters(value: string, multiline = false): string[] {
  const chars = Array.from(value);
  return [...new Set(chars.filter((_, index) => hiddenAt(chars, index, multiline ? "field" : "line")).map(escaped))];
}

/// The value after an edit of its field: `shown` is what the field now shows (was `markedField(value)`)
/// and `caret` where the edit left the caret in it (code units). What the edit left alone keeps
/// its characters, hidden ones included; what it typed or pasted is taken as it came.
export function editedField(value: string, shown: string, caret: number, multiline = false): string {
  const before = Array.from(value);
  const was = Array.from(markedField(value, multiline));
  const now = Array.from(shown);
  const caretAt = Array.from(shown.slice(0, Math.max(0, Math.min(caret, shown.length)))).length;
  let suffix = 0;
  while (suffix < was.length && suffix < now.length - caretAt && was[was.length - 1 - suffix] === now[now.length - 1 - suffix]) suffix++;
  let prefix = 0;
  while (prefix < was.length - suffix && prefix < now.length - suffix && was[prefix] === now[prefix]) prefix++;
  return [...before.slice(0, prefix), ...now.slice(prefix, now.length - suffix), ...before.slice(before.length - suffix)].join("");
}

/// A local project as "{root label}/{folder}", both from outside and shown as names.
export function shownLocation(rootLabel: string, folder: string): string {
  return `${shownName(rootLabel)}/${shownName(folder)}`;
}
