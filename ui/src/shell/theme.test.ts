import { describe, expect, it } from "vitest";
import { decomposeColor, getContrastRatio, recomposeColor } from "@mui/material/styles";
import { appTheme } from "./theme";

/// The text and background a contained button of `color` is drawn with.
function containedColors(color: "primary" | "error"): { text: string; fill: string } {
  const variant = appTheme.components?.MuiButton?.variants?.find(
    (entry) => typeof entry.props === "object" && entry.props.variant === "contained" && entry.props.color === color,
  );
  const style = (variant?.style ?? {}) as { color?: string; backgroundColor?: string };
  const palette = appTheme.palette[color];
  return { text: style.color ?? palette.contrastText, fill: style.backgroundColor ?? palette.main };
}

describe("theme", () => {
  it.each(["primary", "error"] as const)("draws contained %s buttons with readable text", (color) => {
    const { text, fill } = containedColors(color);
    expect(getContrastRatio(text, fill)).toBeGreaterThanOrEqual(4.5);
  });

  it("keeps status colours readable on a selected row", () => {
    // The table draws a selected row as the selection colour over the paper.
    const [r, g, b, a] = decomposeColor(appTheme.palette.action.selected).values;
    const paper = decomposeColor(appTheme.palette.background.paper).values;
    const row = recomposeColor({ type: "rgb", values: [r, g, b].map((value, index) => value * a! + paper[index] * (1 - a!)) as [number, number, number] });
    for (const color of ["error", "warning", "success", "info", "primary"] as const) {
      expect(getContrastRatio(appTheme.palette[color].main, row), color).toBeGreaterThanOrEqual(4.5);
    }
  });
});
