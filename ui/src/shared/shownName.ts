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

function escapeHidden(text: string, kind: "name" | "message"): string {
  const chars = Array.from(text);
  let out = "";
  for (let index = 0; index < chars.length; index++) {
    const char = chars[index];
    const previous = index > 0 ? chars[index - 1] : "";
    let hidden = HIDDEN.test(char);
    if (VARIATION.test(char)) hidden = !(PRESENTATION.test(char) && previous > "\u007F" && !HIDDEN.test(previous) && !VARIATION.test(previous));
    if (char === "\u200D") hidden = !(EMOJI.test(previous) && EMOJI.test(chars[index + 1] ?? ""));
    if (kind === "message" && KEPT_IN_MESSAGES.has(char)) hidden = false;
    if (char === " ") hidden = kind === "name" && (index === 0 || index === chars.length - 1 || previous === " ");
    if (char === "\\") hidden = chars[index + 1] === "u" && chars[index + 2] === "{";
    out += hidden ? escaped(char) : char;
  }
  return out;
}
