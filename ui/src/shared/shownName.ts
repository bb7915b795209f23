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

const IS_HIDDEN = 1;
const IS_VARIATION = 2;
const IS_PRESENTATION = 4;
const IS_EMOJI = 8;
/// The classes of each character seen, read once: a Unicode property test costs some engines
/// (the window's) microseconds, and a field's text is read several times on every key.
const classes = new Map<string, number>();

function classOf(char: string): number {
  if (char === "") return 0;
  const code = char.charCodeAt(0);
  // Printable ASCII is in none of them.
  if (code >= 0x20 && code < 0x7f) return 0;
  let known = classes.get(char);
  if (known === undefined) {
    known =
      (HIDDEN.test(char) ? IS_HIDDEN : 0) |
      (VARIATION.test(char) ? IS_VARIATION : 0) |
      (PRESENTATION.test(char) ? IS_PRESENTATION : 0) |
      (EMOJI.test(char) ? IS_EMOJI : 0);
    if (classes.size < 65536) classes.set(char, known);
  }
  return known;
}

/// Whether the character at `index` of `chars` draws nothing or reorders its neighbours.
function hiddenAt(chars: readonly string[], index: number, kind: Drawn): boolean {
  const char = chars[index];
  const previous = index > 0 ? chars[index - 1] : "";
  const own = classOf(char);
  let hidden = (own & IS_HIDDEN) !== 0;
  if (own & IS_VARIATION) hidden = !(own & IS_PRESENTATION && previous > "\u007F" && !(classOf(previous) & (IS_HIDDEN | IS_VARIATION)));
  if (char === "\u200D") hidden = !(classOf(previous) & IS_EMOJI && classOf(chars[index + 1] ?? "") & IS_EMOJI);
  if ((kind === "message" || kind === "field") && KEPT_IN_MESSAGES.has(char)) hidden = false;
  if (char === " ") hidden = kind === "name" && (index === 0 || index === chars.length - 1 || previous === " ");
  if (char === "\\") hidden = (kind === "name" || kind === "message") && chars[index + 1] === "u" && chars[index + 2] === "{";
  return hidden;
}

/// Texts of these characters alone show as they are: printable ASCII, without what each kind may
/// hide or escape (a name's spaces, the backslash of names and messages, a line's breaks and tabs).
const PLAIN: Record<Drawn, RegExp> = {
  name: /^[\x21-\x5B\x5D-\x7E]*$/,
  message: /^[\x20-\x5B\x5D-\x7E\n\t]*$/,
  field: /^[\x20-\x7E\n\t]*$/,
  line: /^[\x20-\x7E]*$/,
};

function escapeHidden(text: string, kind: "name" | "message"): string {
  if (PLAIN[kind].test(text)) return text;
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
  if (PLAIN[multiline ? "field" : "line"].test(value)) return value;
  const chars = Array.from(value);
  return chars.map((char, index) => (hiddenAt(chars, index, multiline ? "field" : "line") ? HIDDEN_MARK : char)).join("");
}

/// The hidden characters of `value` that its field shows as marks, escaped, in order and once each.
export function markedCharacters(value: string, multiline = false): string[] {
  if (PLAIN[multiline ? "field" : "line"].test(value)) return [];
  const chars = Array.from(value);
  return [...new Set(chars.filter((_, index) => hiddenAt(chars, index, multiline ? "field" : "line")).map(escaped))];
}

/// The value after an edit of its field: `shown` is what the field now shows (was `markedField(value)`)
/// and `caret` where the edit left the caret in it (code units). What the edit left alone keeps
/// its characters, hidden ones included; what it typed or pasted is taken as it came.
export function editedField(value: string, shown: string, caret: number, multiline = false): string {
  const marked = markedField(value, multiline);
  // Nothing was marked: the field held the value itself.
  if (marked === value) return shown;
  const before = Array.from(value);
  const was = Array.from(marked);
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
