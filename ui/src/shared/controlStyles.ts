// The one stylesheet of the page's own controls (shared/controls.tsx), made once from the theme
// and put in the page through the style cache, so it carries the document's nonce. The rules
// repeat the toolkit's look at rest, on hover and when disabled, and add a focus ring.
import { alpha, type Theme } from "@mui/material/styles";
import { CELL_LOOK, CHIP_LOOK, FIELD_OUTLINE } from "../shell/theme";

export const CONTROL_COLORS = ["primary", "secondary", "error", "warning", "info", "success"] as const;
export type ControlColor = (typeof CONTROL_COLORS)[number];

export const TEXT_VARIANTS = ["body1", "body2", "caption", "subtitle1"] as const;
export type TextVariant = (typeof TEXT_VARIANTS)[number];

type Rules = Record<string, Record<string, unknown>>;

export function controlStyles(theme: Theme): Rules {
  const { palette, typography, transitions, shadows, shape } = theme;
  const easeOut = (property: string, duration: number, delay = 0) => transitions.create(property, { duration, delay, easing: transitions.easing.easeOut });
  const { pxToRem } = typography;
  const { hoverOpacity, focusOpacity, selectedOpacity } = palette.action;
  // A keyboard focus ring in the primary colour: about 7:1 against the page and the rows.
  const ring = { outline: `2px solid ${palette.primary.main}`, outlineOffset: 0 };
  // Every rule weighs one class (the rest under `:where`), so a screen's own rules on its elements
  // win, as they do over the toolkit's.
  const rules: Rules = {
    // Buttons drawn as plain elements: no look of the browser's own.
    ".q-button": {
      display: "inline-flex",
      alignItems: "center",
      justifyContent: "center",
      boxSizing: "border-box",
      WebkitTapHighlightColor: "transparent",
      backgroundColor: "transparent",
      outline: 0,
      border: 0,
      margin: 0,
      padding: 0,
      cursor: "pointer",
      userSelect: "none",
      verticalAlign: "middle",
      appearance: "none",
      textDecoration: "none",
      font: "inherit",
      letterSpacing: "inherit",
      color: "inherit",
    },

    ".q-icon": {
      userSelect: "none",
      width: "1em",
      height: "1em",
      display: "inline-block",
      flexShrink: 0,
      transition: transitions.create("fill", { duration: transitions.duration.shorter }),
      fill: "currentColor",
      fontSize: pxToRem(24),
    },
    ".q-icon:where(.q-small)": { fontSize: pxToRem(20) },
    ".q-icon:where(.q-inherit-size)": { fontSize: "inherit" },

    ".q-icon-button": {
      textAlign: "center",
      flex: "0 0 auto",
      borderRadius: "50%",
      padding: 8,
      fontSize: pxToRem(24),
      color: palette.action.active,
      transition: transitions.create("background-color", { duration: transitions.duration.shortest }),
      "--q-hover": alpha(palette.action.active, hoverOpacity),
      "--q-press": alpha(palette.action.active, hoverOpacity + focusOpacity),
    },
    ".q-icon-button:where(.q-small)": { padding: 5, fontSize: pxToRem(18) },
    ".q-icon-button:where(:hover)": { backgroundColor: "var(--q-hover)" },
    ".q-icon-button:where(:active)": { backgroundColor: "var(--q-press)" },

    ".q-checkbox": {
      display: "inline-flex",
      alignItems: "center",
      justifyContent: "center",
      position: "relative",
      boxSizing: "border-box",
      verticalAlign: "middle",
      padding: 9,
      borderRadius: "50%",
      cursor: "pointer",
      color: palette.text.secondary,
      "--q-hover": alpha(palette.primary.main, hoverOpacity),
      "--q-press": alpha(palette.primary.main, hoverOpacity + focusOpacity),
    },
    ".q-checkbox:where(:hover)": { backgroundColor: "var(--q-hover)" },
    ".q-checkbox:where(:active)": { backgroundColor: "var(--q-press)" },
    ".q-checkbox:where(.q-checked)": { color: palette.primary.main },
    ".q-checkbox-input": {
      cursor: "inherit",
      position: "absolute",
      opacity: 0,
      width: "100%",
      height: "100%",
      top: 0,
      left: 0,
      margin: 0,
      padding: 0,
      zIndex: 1,
    },

    ".q-chip": {
      maxWidth: "100%",
      fontFamily: typography.fontFamily,
      fontSize: CHIP_LOOK.fontSize,
      display: "inline-flex",
      alignItems: "center",
      justifyContent: "center",
      height: CHIP_LOOK.height,
      lineHeight: 1.5,
      color: palette.text.primary,
      // A filter chip's fill comes in as a property, so hover and focus still replace it.
      backgroundColor: "var(--q-fill, transparent)",
      border: `1px solid ${palette.grey[700]}`,
      borderRadius: 16,
      whiteSpace: "nowrap",
      transition: transitions.create(["background-color", "box-shadow"]),
      cursor: "unset",
      outline: 0,
      textDecoration: "none",
      padding: 0,
      verticalAlign: "middle",
      boxSizing: "border-box",
    },
    ".q-chip:where(.q-button)": { cursor: "pointer" },
    ".q-chip:where(.q-button:hover, .q-button:focus-visible)": { backgroundColor: palette.action.hover },
    ".q-chip:where(.q-button:active)": { boxShadow: shadows[1] },
    ".q-chip:where(.q-button[aria-disabled='true'])": { opacity: 0.38, boxShadow: "none", backgroundColor: "var(--q-fill, transparent)" },
    ".q-chip-label": { overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap", paddingLeft: CHIP_LOOK.labelPadding, paddingRight: CHIP_LOOK.labelPadding },
    ":where(.q-chip) > .q-icon": { fontSize: 18, marginLeft: 2, marginRight: -4, color: palette.grey[300] },

    ".q-badge-root": { position: "relative", display: "inline-flex", verticalAlign: "middle", flexShrink: 0 },
    ".q-badge": {
      display: "flex",
      flexFlow: "row wrap",
      placeContent: "center",
      alignItems: "center",
      position: "absolute",
      boxSizing: "border-box",
      fontFamily: typography.fontFamily,
      fontWeight: typography.fontWeightMedium,
      fontSize: pxToRem(12),
      lineHeight: 1,
      zIndex: 1,
      top: 0,
      right: 0,
      height: 20,
      minWidth: 20,
      padding: "0 6px",
      borderRadius: 10,
      transform: "scale(1) translate(50%, -50%)",
      transformOrigin: "100% 0%",
      transition: transitions.create("transform", { easing: transitions.easing.easeInOut, duration: transitions.duration.leavingScreen }),
    },
    ".q-badge:where(.q-badge-dot)": { height: 8, minWidth: 8, padding: 0, borderRadius: 4 },
    ".q-badge:where(.q-invisible)": { transform: "scale(0) translate(50%, -50%)" },
    // A hidden copy of a badge at half its size, in the flow: the room its half past the corner
    // takes. Its text is drawn from an attribute, so that the page's text holds the count once.
    ".q-badge-room": { position: "static", display: "inline-block", verticalAlign: "top", height: 0, visibility: "hidden", transform: "none", transition: "none", zoom: 0.5 },
    ".q-badge-room::before": { content: "attr(data-content)" },

    ".q-text": { margin: 0 },
    ".q-text:where(.q-nowrap)": { overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" },
    ".q-text-primary": { color: palette.text.primary },
    ".q-text-secondary": { color: palette.text.secondary },

    // A row as the toolkit's stack lays it out: children spaced by margins, over their own.
    ".q-stack": { display: "flex", flexDirection: "row" },
    ".q-stack > :not(style):not(style)": { margin: 0 },
    ".q-stack > :not(style) ~ :not(style)": { marginLeft: "var(--q-gap)" },

    ".q-link": {
      margin: 0,
      font: "inherit",
      letterSpacing: "inherit",
      color: "inherit",
      textDecoration: "none",
      borderRadius: 2,
    },
    ".q-link:where(.q-nowrap)": { overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" },
    ".q-link:where(:hover)": { textDecoration: "underline" },

    // An outlined surface, as the toolkit's paper.
    ".q-panel": {
      backgroundColor: palette.background.paper,
      color: palette.text.primary,
      borderRadius: shape.borderRadius,
      border: `1px solid ${palette.divider}`,
    },

    // Small toggle buttons joined into one bar.
    ".q-toggle-group": { display: "inline-flex", borderRadius: shape.borderRadius, flexWrap: "wrap" },
    ".q-toggle": {
      position: "relative",
      fontFamily: typography.fontFamily,
      fontSize: pxToRem(13),
      fontWeight: typography.button.fontWeight,
      lineHeight: 1.75,
      padding: "3px 7px",
      gap: 6,
      borderRadius: shape.borderRadius,
      border: `1px solid ${palette.divider}`,
      color: palette.action.active,
    },
    ".q-toggle:where(:hover)": { backgroundColor: alpha(palette.text.primary, hoverOpacity) },
    ".q-toggle:where([aria-pressed='true'])": { color: palette.text.primary, backgroundColor: alpha(palette.text.primary, selectedOpacity) },
    ".q-toggle:where([aria-pressed='true']:hover)": { backgroundColor: alpha(palette.text.primary, selectedOpacity + hoverOpacity) },
    "@media (hover: none)": {
      ".q-toggle:where(:hover)": { backgroundColor: "transparent" },
      ".q-toggle:where([aria-pressed='true']:hover)": { backgroundColor: alpha(palette.text.primary, selectedOpacity) },
    },
    ".q-toggle:where([aria-disabled='true'])": { color: palette.action.disabled, border: `1px solid ${palette.action.disabledBackground}`, backgroundColor: "transparent", cursor: "default" },
    ".q-toggle:where(.q-first, .q-middle)": { borderTopRightRadius: 0, borderBottomRightRadius: 0 },
    ".q-toggle:where(.q-middle, .q-last)": { marginLeft: -1, borderLeft: "1px solid transparent", borderTopLeftRadius: 0, borderBottomLeftRadius: 0 },

    ".q-row": { color: "inherit", display: "table-row", verticalAlign: "middle", outline: 0 },
    ".q-row:where(.q-hover:hover)": { backgroundColor: palette.action.hover },
    ".q-cell": {
      ...typography.body2,
      display: "table-cell",
      verticalAlign: "inherit",
      borderBottom: `1px solid ${CELL_LOOK.rule}`,
      textAlign: "left",
      color: palette.text.primary,
      padding: CELL_LOOK.padding,
    },
    ".q-cell:where(.q-checkbox-cell)": { width: 48 },
    ".q-cell:where(.q-checkbox-cell.q-small)": { width: 24, padding: "0 12px 0 16px" },
    ":where(.q-cell.q-checkbox-cell.q-small) > *": { padding: 0 },
  };
  Object.assign(rules, fieldRules(theme, easeOut));
  Object.assign(rules, {
    ".q-tabs": { overflow: "hidden", minHeight: 48, display: "flex", position: "relative" },
    ".q-tab-list": { display: "flex", flex: "1 1 auto", width: "100%" },
    ".q-tab": {
      fontFamily: typography.button.fontFamily,
      fontSize: typography.button.fontSize,
      fontWeight: 600,
      lineHeight: 1.25,
      minWidth: 90,
      minHeight: 48,
      position: "relative",
      padding: "12px 16px",
      overflow: "hidden",
      whiteSpace: "normal",
      textAlign: "center",
      flexDirection: "column",
      flex: "1 1 0px",
      maxWidth: "none",
      borderRadius: 0,
      color: palette.text.secondary,
    },
    ".q-tab:where([aria-selected='true'])": { color: palette.primary.main },
    ".q-tab-indicator": { position: "absolute", height: 2, bottom: 0, transition: transitions.create("all", { duration: 300 }), backgroundColor: palette.primary.main },
  });
  for (const variant of TEXT_VARIANTS) {
    const { fontFamily, fontWeight, fontSize, lineHeight, letterSpacing } = typography[variant];
    rules[`.q-text-${variant}`] = { fontFamily, fontWeight, fontSize, lineHeight, letterSpacing };
  }
  for (const color of CONTROL_COLORS) {
    const main = palette[color].main;
    rules[`.q-icon:where(.q-c-${color})`] = { color: main };
    rules[`.q-icon-button:where(.q-c-${color})`] = { color: main, "--q-hover": alpha(main, hoverOpacity), "--q-press": alpha(main, hoverOpacity + focusOpacity) };
    rules[`.q-chip:where(.q-c-${color})`] = { color: main, border: `1px solid ${alpha(main, 0.7)}` };
    rules[`:where(.q-chip.q-c-${color}) > .q-icon`] = { color: "inherit" };
    rules[`.q-badge:where(.q-c-${color})`] = { backgroundColor: main, color: palette[color].contrastText };
  }
  // Last: states override the looks above.
  rules[".q-icon:where(.q-c-disabled)"] = { color: palette.action.disabled };
  rules[".q-icon:where(.q-c-action)"] = { color: palette.action.active };
  rules[".q-icon-button:where([aria-disabled='true'])"] = { backgroundColor: "transparent", color: palette.action.disabled };
  rules[".q-button:where([aria-disabled='true'])"] = { cursor: "default" };
  rules[".q-button:where(:focus-visible), .q-link:where(:focus-visible), .q-checkbox:where(:has(> input:focus-visible))"] = ring;
  // Inside its box, which clips what it holds.
  rules[".q-scroll-region:where(:focus-visible)"] = { ...ring, outlineOffset: -2 };
  // As the toolkit's icon buttons show the keyboard's focus: the ring inside, over the tint of
  // their focus ripple.
  rules[".q-icon-button:where(.q-toolkit-focus:focus-visible)"] = { outlineOffset: -2, backgroundColor: `color-mix(in srgb, currentColor 30%, transparent)` };
  // Inside the tab, over the toolkit's focus ripple: a disc of the text's colour that swells in
  // and then breathes.
  rules[".q-tab:where(:focus-visible)"] = { outlineOffset: -2 };
  rules[".q-tab:where(:focus-visible)::after"] = {
    content: '""',
    position: "absolute",
    left: "50%",
    top: "50%",
    width: "82%",
    aspectRatio: "1",
    margin: "-41% 0 0 -41%",
    borderRadius: "50%",
    backgroundColor: "currentColor",
    opacity: 0.3,
    pointerEvents: "none",
    animation: `q-ripple-in 550ms ${transitions.easing.easeInOut}, q-ripple-pulse 2500ms ${transitions.easing.easeInOut} 200ms infinite`,
  };
  rules["@keyframes q-ripple-in"] = { "0%": { transform: "scale(0)", opacity: 0.1 }, "100%": { transform: "scale(1)", opacity: 0.3 } };
  rules["@keyframes q-ripple-pulse"] = { "0%": { transform: "scale(1)" }, "50%": { transform: "scale(0.92)" }, "100%": { transform: "scale(1)" } };
  // Inside the toggle's border, as the toolkit draws it.
  rules[".q-toggle:where(:focus-visible)"] = { outlineOffset: -2 };
  rules[".q-checkbox:where(.q-disabled)"] = { color: palette.action.disabled, cursor: "default", backgroundColor: "transparent" };
  return rules;
}

/// The outlined small text field: its label sits inside while the field is empty and unfocused,
/// and otherwise rides the outline's top edge in a gap cut for it, as the toolkit's does.
function fieldRules({ palette, typography }: Theme, easeOut: (property: string, duration: number, delay?: number) => string): Rules {
  const { fontFamily, fontWeight, fontSize, letterSpacing } = typography.body1;
  const font = { fontFamily, fontWeight, fontSize, letterSpacing, lineHeight: "1.4375em" };
  const raised = ":where(.q-filled, :focus-within) >";
  return {
    ".q-field": { display: "inline-flex", flexDirection: "column", position: "relative", minWidth: 0, padding: 0, margin: 0, border: 0, verticalAlign: "top" },
    ".q-field-label": {
      ...font,
      color: palette.text.secondary,
      padding: 0,
      display: "block",
      whiteSpace: "nowrap",
      overflow: "hidden",
      textOverflow: "ellipsis",
      position: "absolute",
      left: 0,
      top: 0,
      transformOrigin: "top left",
      transition: [easeOut("color", 200), easeOut("transform", 200), easeOut("max-width", 200)].join(","),
      zIndex: 1,
      pointerEvents: "none",
      maxWidth: "calc(100% - 24px)",
      transform: "translate(14px, 9px) scale(1)",
    },
    [`.q-field${raised} .q-field-label`]: { userSelect: "none", pointerEvents: "auto", maxWidth: "calc(133% - 32px)", transform: "translate(14px, -9px) scale(0.75)" },
    ".q-field:where(:focus-within) > .q-field-label": { color: palette.primary.main },
    ".q-field-box": { ...font, color: palette.text.primary, boxSizing: "border-box", cursor: "text", display: "inline-flex", alignItems: "center", position: "relative", borderRadius: 8 },
    ".q-field-input": {
      font: "inherit",
      letterSpacing: "inherit",
      color: "currentColor",
      border: 0,
      boxSizing: "content-box",
      background: "none",
      height: "1.4375em",
      margin: 0,
      WebkitTapHighlightColor: "transparent",
      display: "block",
      minWidth: 0,
      width: "100%",
      padding: "8.5px 14px",
    },
    ".q-field-input:where(:focus)": { outline: 0 },
    ".q-field-outline": {
      textAlign: "left",
      position: "absolute",
      inset: "-5px 0 0",
      margin: 0,
      padding: "0 8px",
      pointerEvents: "none",
      borderRadius: "inherit",
      borderStyle: "solid",
      borderWidth: 1,
      overflow: "hidden",
      minWidth: "0%",
      borderColor: FIELD_OUTLINE,
    },
    ".q-field-box:where(:hover) > .q-field-outline": { borderColor: palette.text.primary },
    "@media (hover: none)": { ".q-field-box:where(:hover) > .q-field-outline": { borderColor: FIELD_OUTLINE } },
    ".q-field-box:where(:focus-within) > .q-field-outline": { borderWidth: 2, borderColor: palette.primary.main },
    ".q-field-outline > legend": {
      float: "unset",
      width: "auto",
      overflow: "hidden",
      display: "block",
      padding: 0,
      height: 11,
      fontSize: "0.75em",
      visibility: "hidden",
      whiteSpace: "nowrap",
      maxWidth: 0.01,
      transition: easeOut("max-width", 50),
    },
    [`.q-field${raised} .q-field-box > .q-field-outline > legend`]: { maxWidth: "100%", transition: easeOut("max-width", 100, 50) },
    ".q-field-outline > legend > span": { paddingLeft: 5, paddingRight: 5, display: "inline-block", opacity: 0, visibility: "visible" },
    ".q-field-helper": { ...typography.caption, color: palette.text.secondary, textAlign: "left", margin: "3px 14px 0" },
  };
}
