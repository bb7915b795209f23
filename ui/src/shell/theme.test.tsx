import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import Alert from "@mui/material/Alert";
import { ThemeProvider, decomposeColor, getContrastRatio, recomposeColor } from "@mui/material/styles";
import { appTheme } from "./theme";

/// The colour a translucent `overlay` gives over an opaque `base`.
function over(base: string, overlay: string): string {
  const below = decomposeColor(base).values;
  const { values } = decomposeColor(overlay);
  const opacity = values[3] ?? 1;
  const mixed = [0, 1, 2].map((at) => Math.round(below[at] * (1 - opacity) + values[at] * opacity));
  return recomposeColor({ type: "rgb", values: mixed as [number, number, number] });
}

/// The text and background a contained button of `color` is drawn with, after the theme's variants.
function containedColors(color: "primary" | "error" | "success" | "warning"): { text: string; fill: string } {
  const variant = appTheme.components?.MuiButton?.variants?.find(
    (entry) => typeof entry.props === "object" && entry.props.variant === "contained" && entry.props.color === color,
  );
  const style = (variant?.style ?? {}) as { color?: string; backgroundColor?: string };
  const palette = appTheme.palette[color];
  return { text: style.color ?? palette.contrastText, fill: style.backgroundColor ?? palette.main };
}

describe("the theme's small coloured texts stay readable", () => {
  const { palette } = appTheme;
  const paper = palette.background.paper;
  // A selected table row carries the status chips (11 px) in these colours.
  const texts: [string, string][] = [
    ["error", palette.error.main],
    ["warning", palette.warning.main],
    ["success", palette.success.main],
    ["info", palette.info.main],
    ["primary", palette.primary.main],
    ["secondary text", palette.text.secondary],
  ];
  const backgrounds: [string, string][] = [
    ["paper", paper],
    ["a selected row", over(paper, palette.action.selected)],
    ["a hovered row", over(paper, palette.action.hover)],
    ["a keyboard-focused menu item", over(paper, palette.action.focus)],
  ];
  it.each(backgrounds.flatMap(([where, background]) => texts.map(([what, text]) => [what, where, text, background])))(
    "%s on %s",
    (_what, _where, text, background) => {
      expect(getContrastRatio(text, background)).toBeGreaterThanOrEqual(4.5);
    },
  );

  it.each(["error", "primary", "success", "warning"] as const)("a contained %s button's label", (color) => {
    const { text, fill } = containedColors(color);
    expect(getContrastRatio(text, fill)).toBeGreaterThanOrEqual(4.5);
  });

  // The message bar's filled alerts.
  it.each(["success", "info", "warning", "error"] as const)("a filled %s alert's text", (severity) => {
    const { getByRole, unmount } = render(
      <ThemeProvider theme={appTheme}>
        <Alert variant="filled" severity={severity}>
          Checked out gamma
        </Alert>
      </ThemeProvider>,
    );
    const style = getComputedStyle(getByRole("alert"));
    expect(getContrastRatio(style.color, style.backgroundColor)).toBeGreaterThanOrEqual(4.5);
    unmount();
  });
});
