import { describe, expect, it } from "vitest";
import { errorText } from "../shell/commandClient";
import { shownMessage, shownName } from "./shownName";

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

