// The fields of a draft (a text, a choice, a tick that a button then saves). No typed key is ever
// lost: what waits for a scan, a save or running work is the control that saves, which keeps the
// focus and says why; the field stays as it is. A field is held only for a reason of its own (no
// choice to make yet, a box to tick first), and never under the focus it had when that reason came.
import { useState, type FocusEvent, type Ref } from "react";
import Checkbox from "@mui/material/Checkbox";
import TextField, { type TextFieldProps } from "@mui/material/TextField";
import { useLazyTooltip, withAnchor } from "./LazyTooltip";

/// `reason` as it holds a field now: not while the field has held the focus since before it came.
function useFieldReason(reason: string | null) {
  // Whether the field has had the focus since a moment it was usable.
  const [typing, setTyping] = useState(false);
  return {
    reason: typing ? null : reason,
    onFocus: () => setTyping(reason === null),
    onBlur: (event: FocusEvent) => {
      // The window put behind another keeps the field as it was.
      if (event.relatedTarget !== null || document.hasFocus()) setTyping(false);
    },
  };
}

const UNAVAILABLE_FIELD_SX = { "& .MuiInputBase-root": { color: "text.disabled" }, "& .MuiInputLabel-root": { color: "text.disabled" } } as const;

/// A text field or select of a draft. Held for a `reason` of its own, it is read-only rather than
/// disabled, so its input keeps the focus and its tooltip says why.
export function DraftField({ reason: given = null, ...props }: TextFieldProps & { reason?: string | null }) {
  const { reason, onFocus, onBlur } = useFieldReason(given);
  const {
    anchorProps: { ref, ...described },
    tooltip,
  } = useLazyTooltip(reason, true);
  // The same elements either way, so a field that becomes usable keeps the focus.
  const focusable = reason === null ? {} : { ...described, "aria-disabled": true };
  const slotProps = props.slotProps ?? {};
  return (
    <>
      <TextField
        {...props}
        onFocus={(event) => {
          props.onFocus?.(event);
          onFocus();
        }}
        onBlur={(event) => {
          props.onBlur?.(event);
          onBlur(event);
        }}
        ref={ref as Ref<HTMLDivElement>}
        sx={reason === null ? props.sx : { ...(props.sx as object), ...UNAVAILABLE_FIELD_SX }}
        slotProps={{
          ...slotProps,
          input: { ...(slotProps.input as object), readOnly: reason !== null },
          ...(props.select ? { select: { SelectDisplayProps: focusable } } : { htmlInput: { ...(slotProps.htmlInput as object), ...focusable } }),
        }}
      />
      {tooltip}
    </>
  );
}

/// A checkbox of a draft; held for a `reason` of its own, it keeps the focus and its value and
/// says why.
export function DraftCheckbox({ checked, reason: given = null, onChange }: { checked: boolean; reason?: string | null; onChange: (checked: boolean) => void }) {
  const { reason, onFocus, onBlur } = useFieldReason(given);
  const { anchorProps, tooltip } = useLazyTooltip(reason, true);
  return (
    <>
      <Checkbox
        checked={checked}
        disableRipple={reason !== null}
        onFocus={onFocus}
        onBlur={onBlur}
        onChange={(_, value) => reason === null && onChange(value)}
        // Held by its value: a click's default must run, or the box would lose its tick.
        slotProps={{ input: withAnchor({ "aria-disabled": reason !== null || undefined }, anchorProps) }}
      />
      {tooltip}
    </>
  );
}
