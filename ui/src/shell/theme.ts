import { createTheme, getContrastRatio } from "@mui/material/styles";

const border = "rgba(240,246,252,0.10)";
const secondaryText = "#8b949e";
const warningMain = "#d29922";
const page = "#0d1117";

/// White or the page's near-black, whichever reads better on `background`.
function readableOn(background: string): string {
  return getContrastRatio("#fff", background) >= getContrastRatio(page, background) ? "#fff" : page;
}

/// Chips of the page: the toolkit's and the table rows' own (shared/controls) alike.
export const CHIP_LOOK = { fontSize: 11, height: 20, labelPadding: 8 } as const;
/// Body cells of the tables: the toolkit's and the projects table's own alike.
export const CELL_LOOK = { rule: "rgba(240,246,252,0.07)", padding: "6px 12px" } as const;
/// The outline of a text field at rest: the toolkit's and the page's own (shared/controls) alike.
export const FIELD_OUTLINE = "rgba(240,246,252,0.14)";
/// The keyboard focus ring: the primary colour, over 6:1 on the page and its surfaces.
export const FOCUS_RING = "#58a6ff";

/// The background of a filled error button: white text on it stays readable.
const DANGER_FILL = "#da3633";

/// The one theme of the page.
export const appTheme = createTheme({
  palette: {
    mode: "dark",
    background: { default: page, paper: "#161b22" },
    primary: { main: "#58a6ff" },
    // Light enough for small text on a hovered or selected row.
    error: { main: "#ff7b72" },
    success: { main: "#3fb950" },
    warning: { main: warningMain },
    info: { main: "#79c0ff" },
    divider: border,
    text: { primary: "#e6edf3", secondary: secondaryText },
    // A keyboard-focused item is tinted as a hovered one: the toolkit's stronger focus tint leaves
    // secondary text on a menu item too faint.
    action: { hover: "rgba(177,186,196,0.08)", focus: "rgba(177,186,196,0.08)", selected: "rgba(56,139,253,0.08)" },
  },
  shape: { borderRadius: 8 },
  typography: {
    fontFamily: ["-apple-system", "BlinkMacSystemFont", '"Segoe UI"', "Helvetica", "Arial", "sans-serif"].join(","),
    fontSize: 13,
    h6: { fontWeight: 700, letterSpacing: "-0.02em" },
    subtitle1: { fontWeight: 600 },
    button: { textTransform: "none", fontWeight: 600 },
  },
  components: {
    // A keyboard focus ring on every button, switch, chip and tab: the focus tint alone is as faint
    // as a hover.
    MuiButtonBase: {
      styleOverrides: { root: { "&.Mui-focusVisible": { outline: `2px solid ${FOCUS_RING}`, outlineOffset: -2 } } },
    },
    MuiPaper: {
      defaultProps: { variant: "outlined" },
      styleOverrides: { root: { backgroundImage: "none" }, outlined: { borderColor: border } },
    },
    MuiTableCell: {
      styleOverrides: {
        root: { borderBottomColor: CELL_LOOK.rule, padding: CELL_LOOK.padding },
        head: { fontWeight: 600, color: "#8b949e", fontSize: 12, backgroundColor: "#161b22", borderBottomColor: border },
      },
    },
    MuiChip: {
      styleOverrides: {
        root: { fontSize: CHIP_LOOK.fontSize, height: CHIP_LOOK.height },
        label: { paddingLeft: CHIP_LOOK.labelPadding, paddingRight: CHIP_LOOK.labelPadding },
      },
    },
    // A control disabled with a reason keeps the focus (aria-disabled, shared/LazyTooltip) and looks
    // as a natively disabled one, also under the pointer.
    MuiButton: {
      styleOverrides: {
        root: ({ theme }) => ({
          "&[aria-disabled='true'], &[aria-disabled='true']:hover": {
            color: theme.palette.action.disabled,
            backgroundColor: "transparent",
            boxShadow: "none",
            cursor: "default",
          },
        }),
        outlined: ({ theme }) => ({ "&[aria-disabled='true']": { borderColor: theme.palette.action.disabledBackground } }),
        // The toolkit puts a zero-width space before a button's icon to hold its line; the real
        // window's engine reads it into the button's name ("\u200b Filters"). The empty alternative
        // text keeps the space and leaves it out of the name.
        startIcon: { "&::before": { content: '"\\200b" / ""' } },
        contained: ({ theme }) => ({
          "&[aria-disabled='true'], &[aria-disabled='true']:hover": { backgroundColor: theme.palette.action.disabledBackground },
        }),
      },
      // White on the error colour is too faint to read; the filled danger button takes a deeper red.
      variants: [
        {
          props: { variant: "contained", color: "error" },
          style: { backgroundColor: DANGER_FILL, color: "#ffffff", "&:hover": { backgroundColor: "#b62324" } },
        },
      ],
    },
    // The page names text colours by their palette path ("text.secondary", "warning.main"); the
    // toolkit's typography matches only its own colour names and would draw them all as primary.
    MuiTypography: {
      variants: [
        { props: { color: "text.secondary" }, style: { color: secondaryText } },
        { props: { color: "warning.main" }, style: { color: warningMain } },
      ],
    },
    MuiIconButton: {
      styleOverrides: {
        root: ({ theme }) => ({
          "&[aria-disabled='true'], &[aria-disabled='true']:hover": { color: theme.palette.action.disabled, backgroundColor: "transparent", cursor: "default" },
        }),
      },
    },
    MuiMenuItem: {
      styleOverrides: {
        root: ({ theme }) => ({
          "&[aria-disabled='true']": { opacity: theme.palette.action.disabledOpacity, cursor: "default" },
          // Keyboard focus keeps its shade, so the focused entry shows.
          "&[aria-disabled='true']:hover:not(.Mui-focusVisible)": { backgroundColor: "transparent" },
        }),
      },
    },
    MuiCheckbox: {
      styleOverrides: {
        root: ({ theme }) => ({ "&:has(> input[aria-disabled='true']), &:has(> input[aria-disabled='true']):hover": { color: theme.palette.action.disabled, backgroundColor: "transparent", cursor: "default" } }),
      },
    },
    MuiToggleButton: {
      styleOverrides: { root: { textTransform: "none", paddingTop: 3, paddingBottom: 3, fontWeight: 600 } },
    },
    MuiTab: {
      styleOverrides: { root: { textTransform: "none", fontWeight: 600, minHeight: 48 } },
    },
    MuiTooltip: {
      // Text from outside in a tooltip keeps its tabs and line breaks, as written.
      styleOverrides: { tooltip: { backgroundColor: "#2d333b", border: `1px solid ${border}`, fontSize: 12, whiteSpace: "pre-wrap" } },
    },
    MuiAlert: {
      styleOverrides: {
        // In dark mode the toolkit fills with the tone's dark shade but picks the text for its main shade.
        filled: ({ theme, ownerState }) => ({
          color: readableOn(theme.palette[ownerState.color ?? ownerState.severity ?? "success"].dark),
        }),
      },
    },
    MuiOutlinedInput: {
      styleOverrides: { notchedOutline: { borderColor: FIELD_OUTLINE } },
    },
  },
});
