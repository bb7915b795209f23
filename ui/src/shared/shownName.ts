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

const escaped = (char: string): string => `\\u{${char.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}}`;

/// The name as the page shows it: every hidden character as `\u{XXXX}`, and spaces that would
/// not show (at either end, or after another space) likewise; a backslash that would read as the
/// start of such an escape is escaped too, so no name shows as another. A name with none is unchanged.
export function shownName(name: string): string {
  const chars = Array.from(name);
  let out = "";
  for (let index = 0; index < chars.length; index++) {
    const char = chars[index];
    const previous = index > 0 ? chars[index - 1] : "";
    let hidden = HIDDEN.test(char);
    if (VARIATION.test(char)) hidden = !(PRESENTATION.test(char) && previous > "\u007F" && !HIDDEN.test(previous) && !VARIATION.test(previous));
    if (char === " ") hidden = index === 0 || index === chars.length - 1 || previous === " ";
    if (char === "\\") hidden = chars[index + 1] === "u" && chars[index + 2] === "{";
    out += hidden ? escaped(char) : char;
  }
  return out;
}
