import { describe, expect, it } from "vitest";
import { errorText } from "../shell/commandClient";
import { editedField, markedCharacters, markedField, shownMessage, shownName } from "./shownName";

describe("shownName", () => {
  it.each([
    ["plain names stay", "client-api", "client-api"],
    ["inner single spaces stay", "my project", "my project"],
    ["letters, accents and emoji stay", "café-日本-🚀", "café-日本-🚀"],
    ["an emoji's presentation selector stays", "heart-❤️", "heart-❤️"],
    ["right-to-left override", "\u202Eipa-tneilc", "\\u{202E}ipa-tneilc"],
    ["bidi embeddings, isolates and marks", "a\u202Ab\u2066c\u2069d\u200Ee\u200Ff\u061Cg", "a\\u{202A}b\\u{2066}c\\u{2069}d\\u{200E}e\\u{200F}f\\u{061C}g"],
    ["zero-width space at the end", "client-api\u200B", "client-api\\u{200B}"],
    ["joiners, word joiner, invisible operators, BOM", "a\u200Cb\u200Dc\u2060d\u2063e\uFEFF", "a\\u{200C}b\\u{200D}c\\u{2060}d\\u{2063}e\\u{FEFF}"],
    ["soft hyphen and Mongolian vowel separator", "cli\u00ADent\u180E", "cli\\u{00AD}ent\\u{180E}"],
    ["tag characters", "api\u{E0041}\u{E007F}", "api\\u{E0041}\\u{E007F}"],
    ["a variation selector after a plain letter", "api\uFE0F\uFE00", "api\\u{FE0F}\\u{FE00}"],
    ["a second presentation selector", "❤\uFE0F\uFE0F", "❤\uFE0F\\u{FE0F}"],
    ["controls and line breaks", "a\u0000b\tc\nd\u007Fe\u0085f\u2028", "a\\u{0000}b\\u{0009}c\\u{000A}d\\u{007F}e\\u{0085}f\\u{2028}"],
    ["spaces that look like a plain space", "a\u00A0b\u2003c\u3000d\u202Fe", "a\\u{00A0}b\\u{2003}c\\u{3000}d\\u{202F}e"],
    ["blank letters and marks", "a\u3164b\u115Fc\u034Fd\u2800e", "a\\u{3164}b\\u{115F}c\\u{034F}d\\u{2800}e"],
    ["spaces at the ends and in a run", " a  b ", "\\u{0020}a \\u{0020}b\\u{0020}"],
    ["a lone surrogate", "a\uD800b", "a\\u{D800}b"],
    ["a backslash that reads as an escape", "a\\u{202E}b", "a\\u{005C}u{202E}b"],
    ["any other backslash stays", "a\\b\\u", "a\\b\\u"],
    ["a joiner inside an emoji sequence stays", "family-👨\u200D👩\u200D👧", "family-👨\u200D👩\u200D👧"],
    ["a joiner after a skin tone or a presentation selector stays", "👩🏽\u200D💻-❤️\u200D🔥", "👩🏽\u200D💻-❤️\u200D🔥"],
    ["a joiner at the end of an emoji or before a letter", "👨\u200D-👨\u200Da", "👨\\u{200D}-👨\\u{200D}a"],
  ])("%s", (_case, name, shown) => {
    expect(shownName(name)).toBe(shown);
  });

  it("never lets two different hidden-character names show alike", () => {
    const names = ["client-api", "client-api\u200B", "client-api\u200C", "\u202Eipa-tneilc", "\u2066client-api", "\\u{202E}ipa-tneilc"];
    expect(new Set(names.map(shownName)).size).toBe(names.length);
  });
});

describe("messages from outside", () => {
  // The backend quotes folder names, file names and Git's words in its messages.
  const trashFailure = "Could not move /tmp/Builds/invoice\u202Efdp.exe to the system Trash: Not a directory";
  it.each([
    ["a bidi override in a quoted path", trashFailure, "Could not move /tmp/Builds/invoice\\u{202E}fdp.exe to the system Trash: Not a directory"],
    ["zero-width and isolate characters", "Cloned \u2066repo\u2069 into a\u200Bb", "Cloned \\u{2066}repo\\u{2069} into a\\u{200B}b"],
    ["spaces, line breaks and tabs stay", "  fatal: x\n\tat  y ", "  fatal: x\n\tat  y "],
    // Labels, descriptions and providers are shown the same way.
    ["a label with an override, a tab and a line break", "Bank \u202Enigol\tsaved\nsecond", "Bank \\u{202E}nigol\tsaved\nsecond"],
    ["other controls do not", "a\rb\u0007c", "a\\u{000D}b\\u{0007}c"],
    ["a plain message is unchanged", "Saved “notes” in 2 s.", "Saved “notes” in 2 s."],
  ])("%s", (_case, text, shown) => {
    expect(shownMessage(text)).toBe(shown);
    // Every failure a command reports reaches the page through errorText, rejected as text or as an Error.
    expect(errorText(text)).toBe(shown);
    expect(errorText(new Error(text))).toBe(shown);
  });
});


describe("an editable field", () => {
  const rlo = "rlo-\u202Egpj.exe";
  it.each([
    ["a name reversed by an override", rlo, false, "rlo-◌gpj.exe"],
    ["joiners and a zero-width space; spaces and backslashes as typed", " a\u200Bb \\u{41}", false, " a◌b \\u{41}"],
    ["a line break in one line is marked", "a\nb\tc", false, "a◌b◌c"],
    ["a line break in several lines stays", "a\nb\tc\u2067", true, "a\nb\tc◌"],
    ["an emoji sequence stays whole; a tag character is one mark", "👨\u200D👩 x\u{E0041}", false, "👨\u200D👩 x◌"],
  ])("shows %s", (_case, value, multiline, shown) => {
    expect(markedField(value, multiline)).toBe(shown);
  });

  it("names the characters it marks, once each", () => {
    expect(markedCharacters("\u202Ea\u200B\u202E")).toEqual(["\\u{202E}", "\\u{200B}"]);
    expect(markedCharacters("plain")).toEqual([]);
  });

  // Each edit as the field reports it: what it now shows and where the caret is.
  it.each([
    ["typing after the override keeps it", rlo, "rlo-◌Xgpj.exe", 6, "rlo-\u202EXgpj.exe"],
    ["typing at the start", rlo, "Xrlo-◌gpj.exe", 1, "Xrlo-\u202Egpj.exe"],
    ["deleting the mark deletes the character", rlo, "rlo-gpj.exe", 4, "rlo-gpj.exe"],
    ["deleting the letter before the mark keeps it", rlo, "rl-◌gpj.exe", 2, "rl-\u202Egpj.exe"],
    ["replacing a selection across the mark", rlo, "rlo-Z.exe", 5, "rlo-Z.exe"],
    ["a typed mark before a hidden one lands where the caret says", "a\u202Eb", "a◌◌b", 2, "a◌\u202Eb"],
    ["a typed mark after it", "a\u202Eb", "a◌◌b", 3, "a\u202E◌b"],
    ["pasted hidden characters are kept as pasted", "ab", "a\u200B\u202Db", 3, "a\u200B\u202Db"],
    ["a tag character (two code units) before the caret", "x\u{E0041}y", "x◌Zy", 3, "x\u{E0041}Zy"],
    ["clearing the field", rlo, "", 0, ""],
  ])("%s", (_case, value, shown, caret, edited) => {
    expect(editedField(value, shown, caret)).toBe(edited);
  });

  it("keeps every hidden character of an unedited value", () => {
    const value = "\u202E\u200B\u{E0041}a\u00AD";
    expect(editedField(value, markedField(value), 2)).toBe(value);
  });
});
