// Small pieces the publishing and initialization dialogs share.
import { useEffect, useLayoutEffect, useRef, type DependencyList, type RefObject } from "react";
import Box from "@mui/material/Box";
import CircularProgress from "@mui/material/CircularProgress";
import LinearProgress from "@mui/material/LinearProgress";
import ToggleButton from "@mui/material/ToggleButton";
import ToggleButtonGroup from "@mui/material/ToggleButtonGroup";
import Typography from "@mui/material/Typography";
import LockIcon from "@mui/icons-material/Lock";
import PublicIcon from "@mui/icons-material/Public";
import type { CommandClient } from "../shell/commandClient";
import { announce } from "../shared/announce";
import { isSpoken, progressText, type RunProgress } from "./runProgress";

/// The commands the publishing and initialization dialogs call.
export type ActionsClient = Pick<CommandClient, "scanPublish" | "publishRepo" | "initializeGitRepo" | "openExternalUrl">;

/// Private or public; a click on the selected side changes nothing.
export function VisibilityToggle({ isPrivate, onChange }: { isPrivate: boolean; onChange(isPrivate: boolean): void }) {
  return (
    <ToggleButtonGroup
      exclusive
      size="small"
      value={isPrivate ? "private" : "public"}
      aria-label="Repository visibility"
      onChange={(_event, value: "private" | "public" | null) => {
        if (value !== null) onChange(value === "private");
      }}
    >
      <ToggleButton value="private">
        <LockIcon fontSize="small" /> Private
      </ToggleButton>
      <ToggleButton value="public">
        <PublicIcon fontSize="small" /> Public
      </ToggleButton>
    </ToggleButtonGroup>
  );
}

/// The centred spinner a dialog shows instead of its content while it works. A run over several
/// projects also shows how far it is (`progress`, in a progress bar named `progressName`): the
/// project worked on is seen as it changes, but said aloud only now and then (`isSpoken`), the
/// bar telling the position whenever asked. The button that started the work goes as the spinner
/// comes, so the focus rests on the bar (or, without one, on the status) for as long as it runs:
/// a named part of the dialog, never the dialog's own box.
export function WorkingSpinner({ text, progress = null, progressName }: { text: string; progress?: RunProgress | null; progressName?: string }) {
  const count = progress && progressText(progress);
  const said = useRef(text);
  said.current = `${text} ${count}`;
  useEffect(() => {
    if (progress && isSpoken(progress)) announce(said.current);
  }, [progress?.position, progress?.total]);
  const resting = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    resting.current?.focus({ preventScroll: true });
  }, [progress === null]);
  return (
    <Box
      ref={progress ? undefined : resting}
      role={progress ? undefined : "status"}
      {...(!progress && { tabIndex: -1, "aria-label": text })}
      sx={{ display: "flex", flexDirection: "column", alignItems: "center", gap: 2, py: 5 }}
    >
      {/* The text beside it says what runs; the bar, how far. */}
      <CircularProgress size={32} aria-hidden="true" />
      <Typography variant="body2" sx={{ overflowWrap: "anywhere", textAlign: "center", maxWidth: "100%" }}>
        {text}
        {count && " "}
        {count && (
          <Box component="span" sx={{ color: "text.secondary", whiteSpace: "nowrap" }}>
            {count}
          </Box>
        )}
      </Typography>
      {progress && (
        <LinearProgress
          ref={resting}
          tabIndex={-1}
          variant="determinate"
          min={0}
          max={progress.total}
          value={progress.position}
          aria-label={progressName}
          aria-valuetext={count!}
          sx={{ width: "min(360px, 100%)" }}
        />
      )}
    </Box>
  );
}

/// Runs `restart` whenever the dialog gets new input (`inputs`) and returns a counter that changes
/// with every restart and on unmount: work begun under an older value must stop applying answers.
export function useFreshStart(restart: () => void, inputs: DependencyList): RefObject<number> {
  const generation = useRef(0);
  useEffect(() => {
    generation.current += 1;
    restart();
  }, inputs);
  useEffect(() => () => void (generation.current += 1), []);
  return generation;
}
