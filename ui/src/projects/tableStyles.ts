// The projects table's stylesheet, made once from the theme and put in the page through the style
// cache (so it carries the document's nonce). On the table, as its own styles, the toolkit would
// build these rules again with every drawing of the table; on the table rather than on every cell,
// so a thousand rows make no style work.
import type { Theme } from "@mui/material/styles";
import { FOCUS_RING } from "../shell/theme";

/// The class of the projects table, under which every rule here applies.
export const TABLE_CLASS = "projects-table";

/// The class of the element that scrolls the table.
export const SCROLLER_CLASS = "projects-table-scroller";

/// The room of the sticky header row.
export const HEADER_ROW_HEIGHT = 40;

export function tableStyles({ palette }: Theme) {
  return {
    // Its height is set from outside, never by the rows: what changes inside is laid out and
    // painted apart from the page around it.
    [`.${SCROLLER_CLASS}`]: { contain: "strict" },
    [`.${TABLE_CLASS}`]: {
      tableLayout: "fixed",
      // Clipped, not scrolled: a control taking the focus never shifts its cell's content.
      "& td": { overflow: "clip" },
      // A checkbox column's control centred in its cell, in the header as in the rows, with room
      // for its whole round halo.
      "& td.q-checkbox-cell, & th.checkbox-cell": { padding: 0, textAlign: "center", overflow: "visible" },
      "& :is(td.q-checkbox-cell, th.checkbox-cell) > :is(.q-checkbox, .q-button)": { padding: "5px" },
      "& td.align-right, & th.align-right": { textAlign: "right" },
      "& td.cell-actions": { overflow: "visible" },
      "& td.cell-secondary": { color: palette.text.secondary, fontVariantNumeric: "tabular-nums" },
      "& td.cell-nowrap": { whiteSpace: "nowrap" },
      "&.comfortable tbody td": { paddingTop: "10px", paddingBottom: "10px" },
      // A row brought into view by a key stays clear of the sticky header.
      "& tbody tr.project-row": { cursor: "pointer", scrollMarginTop: `${HEADER_ROW_HEIGHT}px` },
      // The theme's own selected shade: the toolkit's stronger default leaves secondary text too faint.
      "& tbody tr.selected, & tbody tr.selected:hover": { backgroundColor: palette.action.selected },
      "& tr.archived": { opacity: 0.55 },
      "& tr.protected > td:first-of-type": { boxShadow: "inset 3px 0 0 #d29922" },
      // The cells' own layout, here rather than on each element of each row for the same reason.
      "& .project-cell": { minWidth: 0 },
      "& .project-line": { display: "flex", flexWrap: "wrap", alignItems: "center", gap: "4px" },
      // Alone on its line where it is too long for the column, and cut there.
      "& .project-name": { fontSize: 13.5, fontWeight: 600, whiteSpace: "nowrap", minWidth: 0, maxWidth: "100%" },
      // A cell's lone control sits on the line's baseline, as its content always has.
      "& td > .q-button, & td > .q-checkbox": { verticalAlign: "baseline" },
      "& .row-icon": { padding: "2px" },
      "& .row-icon.vscode:not([aria-disabled='true'])": { color: "#23a9f2" },
      "& .row-actions": { display: "inline-flex", alignItems: "center", whiteSpace: "nowrap", opacity: 0.25, transition: "opacity 120ms" },
      "& .row-actions .row-icon": { padding: "4px" },
      "& tr:hover .row-actions, & tr:focus-within .row-actions": { opacity: 1 },
      "& .health": { display: "flex", flexWrap: "wrap", alignItems: "center", gap: "4px", minWidth: 120 },
      "& .health-branch": { display: "inline-flex", alignItems: "center", gap: "2px", maxWidth: 100, minWidth: 0 },
      "& .health-branch-icon": { fontSize: 14 },
      "& .health-branch-name": { minWidth: 0 },
      "& .health-chip": { height: 18 },
      "& .health-chip > .q-chip-label": { fontSize: 10.5 },
      "& .stars": { display: "inline-flex", alignItems: "center", gap: "2px" },
      "& .stars > .q-icon": { fontSize: 14 },
      "& .language-dot": { display: "inline-block", width: 10, height: 10, borderRadius: "50%", marginRight: "6px", verticalAlign: "middle" },
      "& th .resize-handle": {
        position: "absolute",
        top: 0,
        bottom: 0,
        right: "-4px",
        width: "8px",
        cursor: "col-resize",
        zIndex: 1,
        outline: "none",
        "&::after": { content: '""', position: "absolute", top: 0, bottom: 0, left: "3px", width: "2px", backgroundColor: "transparent" },
        "&:hover::after, &:focus-visible::after, &:focus::after": { backgroundColor: palette.primary.main },
      },
      // The last handle stays inside the table: past its edge it would make the table scroll sideways.
      "& th:last-of-type .resize-handle": { right: 0 },
      // Keyboard focus: a ring in the primary colour on the row or control that holds it, a row also
      // tinted unless selected.
      "& tbody tr.project-row:focus-visible": { outline: `2px solid ${FOCUS_RING}`, outlineOffset: "-2px" },
      "& tbody tr.project-row:not(.selected):focus-visible": { backgroundColor: palette.action.hover },
      "& :is(button, a, [role=button], [role=separator]):focus-visible, & .Mui-focusVisible, & :has(> input:focus-visible)": {
        outline: `2px solid ${FOCUS_RING}`,
        outlineOffset: "-2px",
      },
      "& .MuiTableSortLabel-root:focus-visible, & .MuiTableSortLabel-root.Mui-focusVisible": { outlineOffset: "2px", borderRadius: "4px" },
      "& th .resize-handle:focus-visible": { outline: "none" },
    },
  };
}
