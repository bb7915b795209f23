import type { ReactElement } from "react";
import IconButton from "@mui/material/IconButton";
import { LazyTooltip } from "./LazyTooltip";

/// An icon button named by its tooltip. Disabled for a `reason`, it keeps the focus and its
/// tooltip says the reason, which describes it.
export function IconAction({
  title,
  reason = null,
  size = "small",
  onClick,
  icon,
}: {
  title: string;
  reason?: string | null;
  size?: "small" | "medium";
  onClick: () => void;
  icon: ReactElement;
}) {
  const disabled = reason !== null;
  return (
    <LazyTooltip title={reason ?? title} describeChild={disabled} disabled={disabled}>
      <IconButton aria-label={title} size={size} onClick={onClick}>
        {icon}
      </IconButton>
    </LazyTooltip>
  );
}
