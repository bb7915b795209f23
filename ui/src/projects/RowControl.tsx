import type { ReactNode, SyntheticEvent } from "react";
import Tooltip from "@mui/material/Tooltip";

const stop = (event: SyntheticEvent) => event.stopPropagation();

/// A control inside a table row: its tooltip shows also while it is disabled (through the wrapping
/// element), and neither its clicks nor its keys reach the row, so using it never opens the drawer.
export function RowControl({ title, children }: { title: ReactNode; children: ReactNode }) {
  const content = (
    <span className="row-control" onClick={stop} onKeyDown={stop} style={{ display: "inline-flex" }}>
      {children}
    </span>
  );
  return title ? (
    <Tooltip title={title} describeChild disableInteractive>
      {content}
    </Tooltip>
  ) : (
    content
  );
}
