import { memo, useMemo, useState } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Typography from "@mui/material/Typography";
import AccountTreeIcon from "@mui/icons-material/AccountTree";
import { errorText } from "../shell/commandClient";
import type { ProjectRow } from "../projects/rows";
import { type ActionsClient, useFreshStart, WorkingSpinner } from "./dialogParts";
import { Unavailable } from "../shared/LazyTooltip";
import { initChip, initHeadline, initTargets, initTitle, projectLabel, type InitResult } from "./initGit";
import { scrollRegion } from "../shared/scrollRegion";
import { ChipFlow } from "../shared/ChipFlow";
import type { RunProgress } from "./runProgress";
import { useItemIds, VirtualStack } from "../shared/VirtualStack";

export interface InitGitDialogProps {
  client: Pick<ActionsClient, "initializeGitRepo">;
  /// The rows to initialize; the dialog is shown while they are set and keeps only folders without Git.
  projects: readonly ProjectRow[] | null;
  onClose(): void;
  /// Called as the run begins: what it changes on disk is looked at once, after it.
  onStarted?(): void;
  /// Called once after the run.
  onFinished(): void;
}

type InitStep = "confirm" | "running" | "done";

export function InitGitDialog({ client, projects, onClose, onStarted, onFinished }: InitGitDialogProps) {
  const targets = useMemo(() => initTargets(projects ?? []), [projects]);
  const labels = useMemo(() => targets.map((row) => projectLabel(row.local!.rootLabel, row.local!.folder)), [targets]);
  const [step, setStep] = useState<InitStep>("confirm");
  const [working, setWorking] = useState<({ label: string } & RunProgress) | null>(null);
  const [results, setResults] = useState<InitResult[]>([]);
  const generation = useFreshStart(() => {
    setStep("confirm");
    setWorking(null);
    setResults([]);
  }, [projects]);

  const run = async () => {
    if (targets.length === 0) return;
    const mine = generation.current;
    setStep("running");
    onStarted?.();
    const collected: InitResult[] = [];
    for (const [index, row] of targets.entries()) {
      const local = row.local!;
      setWorking({ label: projectLabel(local.rootLabel, local.folder), position: index + 1, total: targets.length });
      const base = { id: row.id, rootLabel: local.rootLabel, folder: local.folder };
      try {
        const answer = await client.initializeGitRepo({ rootId: local.rootId, folder: local.folder });
        collected.push({ ...base, initialized: answer.initialized, error: null });
      } catch (failure) {
        collected.push({ ...base, initialized: false, error: errorText(failure) });
      }
      if (mine !== generation.current) break;
      setResults([...collected]);
    }
    if (mine === generation.current) {
      setWorking(null);
      setStep("done");
    }
    onFinished();
  };

  const resultIds = useItemIds(results, resultId);
  const running = step === "running";
  const headline = initHeadline(results);

  return (
    <Dialog open={projects !== null} onClose={() => !running && onClose()} maxWidth="sm" fullWidth>
      <DialogTitle sx={{ display: "flex", alignItems: "center", gap: 1, overflowWrap: "anywhere" }}>
        <AccountTreeIcon fontSize="small" />
        {initTitle(targets)}
      </DialogTitle>
      <DialogContent>
        {step === "confirm" && (
          <Box sx={{ display: "flex", flexDirection: "column", gap: 2 }}>
            <Alert severity="info" variant="outlined">
              Quillbox will create a local <strong>.git</strong> repository on branch <strong>main</strong>. It will not stage
              files, create a commit, add a remote, or send anything to GitHub.
            </Alert>
            <ChipFlow name="Selected projects" labels={labels} gap={1} maxHeight={180} />
            <Typography variant="body2" color="text.secondary">
              Publishing later will scan the exact content first and create the initial commit only after you approve the review.
            </Typography>
          </Box>
        )}
        {running && (
          <WorkingSpinner text={`Initializing ${working?.label ?? "selected projects"}…`} progress={working} progressName="Initialize progress" />
        )}
        {step === "done" && (
          <Box sx={{ display: "flex", flexDirection: "column", gap: 2 }}>
            <Alert severity={headline.severity}>{headline.text}</Alert>
            <Box {...scrollRegion("Results")} sx={{ maxHeight: 260, overflowY: "auto" }}>
              <VirtualStack
                recycle
                listName="Initialization results"
                ids={resultIds}
                estimate={32}
                spacing={8}
                renderItem={(index) => <ResultLine result={results[index]} />}
              />
            </Box>
          </Box>
        )}
      </DialogContent>
      {!running && (
        <DialogActions>
          {step === "done" ? <Button onClick={onClose}>Done</Button> : <Button onClick={onClose}>Cancel</Button>}
          {step === "confirm" && (
            <Unavailable reason={targets.length === 0 ? "None of the selected projects is a local folder without Git" : null}>
              <Button variant="contained" onClick={() => void run()}>
                Initialize {targets.length}
              </Button>
            </Unavailable>
          )}
        </DialogActions>
      )}
    </Dialog>
  );
}

const resultId = (result: InitResult) => result.id;

const ResultLine = memo(function ResultLine({ result }: { result: InitResult }) {
  const chip = initChip(result);
  return (
    <Box sx={{ display: "flex", alignItems: "center", gap: 1, flexWrap: "wrap" }}>
      <Chip size="small" variant="outlined" label={chip.label} color={chip.color} />
      <Typography variant="body2" sx={{ minWidth: 0, overflowWrap: "anywhere" }}>
        {projectLabel(result.rootLabel, result.folder)}
      </Typography>
      {result.error !== null && (
        <Typography variant="body2" color="error">
          {result.error}
        </Typography>
      )}
    </Box>
  );
});
