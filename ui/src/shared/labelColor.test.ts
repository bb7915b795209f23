import { describe, expect, it } from "vitest";
import { getContrastRatio } from "@mui/material/styles";
import { readableLabelColor } from "./labelColor";
import { appTheme } from "../shell/theme";

/// A selected row (the paper under 8 % of the selection blue) with a chip's tint of `color`.
function tintedSelectedRow(color: string, opacity: number): string {
  const hex = (text: string) => [1, 3, 5].map((index) => parseInt(text.slice(index, index + 2), 16));
  const row = [0x19, 0x24, 0x34];
  const tint = hex(color);
  return `rgb(${row.map((value, index) => Math.round(tint[index] * opacity + value * (1 - opacity))).join(", ")})`;
}

describe("readableLabelColor", () => {
  // Chips are unfilled (tags), filled at 0x18 (an inactive category) or at 0x40 (an active filter).
  it.each(["#3987e5", "#d95926", "#6a1b9a", "#000000", "#ffd54f"])("keeps %s readable on a selected row", (color) => {
    const text = readableLabelColor(color);
    expect(getContrastRatio(text, appTheme.palette.background.paper)).toBeGreaterThanOrEqual(4.5);
    for (const opacity of [0, 0x18 / 255, 0x40 / 255]) expect(getContrastRatio(text, tintedSelectedRow(color, opacity))).toBeGreaterThanOrEqual(4.5);
  });

  it("leaves colours that already read well unchanged, and falls back for an invalid one", () => {
    expect(readableLabelColor("#ffd54f")).toBe("rgb(255, 213, 79)");
    expect(readableLabelColor("not a colour")).toBe(appTheme.palette.text.primary);
  });
});
