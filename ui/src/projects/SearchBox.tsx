import { useEffect, useRef, useState } from "react";
import InputAdornment from "@mui/material/InputAdornment";
import TextField from "@mui/material/TextField";
import SearchIcon from "@mui/icons-material/Search";

export const SEARCH_COMMIT_DELAY_MS = 150;

/// The search field: typing filters the table once the text has rested for 150 ms, or at once on
/// Enter or when the field loses the focus.
export function SearchBox({
  value,
  onCommit,
  onPendingChange,
}: {
  value: string;
  onCommit: (text: string) => void;
  onPendingChange?: (text: string) => void;
}) {
  const [pending, setPending] = useState(value);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const clearTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  // Follow the committed value whenever it changes from outside.
  useEffect(() => {
    setPending(value);
  }, [value]);

  useEffect(() => clearTimer, []);

  const commitNow = () => {
    clearTimer();
    if (pending !== value) onCommit(pending);
  };

  const change = (text: string) => {
    setPending(text);
    onPendingChange?.(text);
    clearTimer();
    if (text !== value) timer.current = setTimeout(() => ((timer.current = null), onCommit(text)), SEARCH_COMMIT_DELAY_MS);
  };

  return (
    <TextField
      size="small"
      placeholder="Filter projects…"
      value={pending}
      onChange={(event) => change(event.target.value)}
      onKeyDown={(event) => {
        if (event.key === "Enter") commitNow();
      }}
      onBlur={commitNow}
      sx={{ width: 240 }}
      slotProps={{
        htmlInput: { "aria-label": "Filter projects" },
        input: {
          startAdornment: (
            <InputAdornment position="start">
              <SearchIcon fontSize="small" />
            </InputAdornment>
          ),
        },
      }}
    />
  );
}
