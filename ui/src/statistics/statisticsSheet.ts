// The statistics view's layout as one stylesheet made from the theme: the view draws some six
// hundred elements each time it opens, and plain elements with these classes cost no style work
// per element, where the toolkit's boxes, stacks and papers each computed their own.
import { alpha, type Theme } from "@mui/material/styles";

type Rules = Record<string, unknown>;

/// A column whose children are set apart by top margins, as the toolkit's stacks space them.
const column = (gap: number): Rules => ({
  display: "flex",
  flexDirection: "column",
  "& > :not(style):not(style)": { margin: 0 },
  "& > :not(style) ~ :not(style)": { marginTop: gap },
});

const sheets = new WeakMap<Theme, Rules>();

/// The rules, under the view's root element; made once per theme.
export function statisticsSheet(theme: Theme): Rules {
  const made = sheets.get(theme);
  if (made) return made;
  const { breakpoints, spacing, palette } = theme;
  const md = breakpoints.up("md");
  const lg = breakpoints.up("lg");
  const rules: Rules = {
    flex: 1,
    minHeight: 0,
    overflow: "auto",
    "& .qs-page": { ...column(20), maxWidth: 1480, marginLeft: "auto", marginRight: "auto", padding: spacing(3) },
    "& .qs-header": {
      display: "flex",
      flexDirection: "row",
      alignItems: "flex-start",
      flexWrap: "wrap",
      "& > :not(style):not(style)": { margin: 0 },
      "& > :not(style) ~ :not(style)": { marginLeft: 16 },
    },
    "& .qs-title": { flex: 1 },
    "& .qs-row": { display: "flex", flexDirection: "row", "& > :not(style):not(style)": { margin: 0 } },
    "& .qs-gap-8 > :not(style) ~ :not(style)": { marginLeft: 8 },
    "& .qs-gap-12 > :not(style) ~ :not(style)": { marginLeft: 12 },
    "& .qs-gap-20 > :not(style) ~ :not(style)": { marginLeft: 20 },
    "& .qs-center": { alignItems: "center" },
    "& .qs-baseline": { alignItems: "baseline" },
    "& .qs-grow": { flex: 1, minWidth: 0 },
    "& .qs-bold": { fontWeight: 700 },
    "& .qs-rank": { width: 20 },
    "& .qs-card-title": { fontWeight: 600 },
    "& .qs-card-body": { marginTop: 12 },
    "& .qs-col-16": column(16),
    "& .qs-col-10": column(10),
    "& .qs-col-8": column(8),
    "& .qs-col-6": column(6),
    // Cards may narrow below their content's width, so a long name is cut inside its card rather
    // than widening the grid past the window.
    "& .qs-grid": { display: "grid", gap: 16, gridTemplateColumns: "1fr", "& > *": { minWidth: 0 } },
    "& .qs-tiles": { gridTemplateColumns: "repeat(auto-fit, minmax(170px, 1fr))" },
    [md]: {
      "& .qs-md-2": { gridTemplateColumns: "1fr 1fr" },
    },
    [lg]: {
      "& .qs-lg-2": { gridTemplateColumns: "1fr 1fr" },
      "& .qs-lg-3": { gridTemplateColumns: "repeat(3, 1fr)" },
    },
    "& .qs-card": { padding: 16, height: "100%", boxSizing: "border-box" },
    // A tile tinted by its accent (set on the element): a faint border, a fill with a diagonal
    // glow, a bar along the top.
    "& .qs-tile": {
      padding: 16,
      position: "relative",
      overflow: "hidden",
      "&::before": { content: '""', position: "absolute", inset: "0 0 auto 0", height: 2, backgroundColor: "var(--qs-accent)" },
    },
    "& .qs-ring": { width: 144, height: 144, flexShrink: 0, borderRadius: "50%", display: "grid", placeItems: "center" },
    "& .qs-disc": {
      width: 88,
      height: 88,
      borderRadius: "50%",
      backgroundColor: palette.background.paper,
      display: "grid",
      placeContent: "center",
      textAlign: "center",
    },
    "& .qs-legend": { minWidth: 0, flex: 1 },
    "& .qs-swatch": { width: 10, height: 10, borderRadius: 4, flexShrink: 0 },
    "& .qs-track": { height: 7, borderRadius: 32, marginTop: 4 },
    "& .qs-fill": { height: "100%", borderRadius: "inherit" },
    "& .qs-ranking": { listStyle: "none", padding: 0, margin: 0 },
    "& .qs-empty": { padding: 40, textAlign: "center" },
  };
  sheets.set(theme, rules);
  return rules;
}

/// The inline look of a surface tinted by `accent`: its border, fill and glow.
export function accentLook(accent: string, fill: number, glow: number, fadeAt: number) {
  return {
    "--qs-accent": accent,
    borderColor: alpha(accent, 0.28),
    backgroundColor: alpha(accent, fill),
    backgroundImage: `linear-gradient(145deg, ${alpha(accent, glow)}, transparent ${fadeAt}%)`,
  };
}
