import { describe, expect, it } from "vitest";
import { getContrastRatio } from "@mui/material/styles";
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
});
