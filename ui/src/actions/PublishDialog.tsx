import { useReducer } from "react";
import Alert from "@mui/material/Alert";
import AlertTitle from "@mui/material/AlertTitle";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import Chip from "@mui/material/Chip";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import FormControlLabel from "@mui/material/FormControlLabel";
import Link from "@mui/material/Link";
import Table from "@mui/material/Table";
import TableBody from "@mui/material/TableBody";
import TableCell from "@mui/material/TableCell";
import TableRow from "@mui/material/TableRow";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import ShieldIcon from "@mui/icons-material/Shield";
import { errorText } from "../shell/commandClient";
import type { PublishScanResult } from "../shell/records";
import type { ProjectRow } from "../projects/rows";
import { type ActionsClient, useFreshStart, VisibilityToggle, WorkingSpinner } from "./dialogParts";
import { canPublish, canScan, initialPublishState, isPublishBusy, publishReducer, publishRequest, publishStepReason } from "./publishFlow";
import { suggestRepoName, visibilityWord } from "./repoName";
import { classifyScan, cleanScanText, findingPlace, scanAlert } from "./scanVerdict";
import { shownName, shownMessage } from "../shared/shownName";
import { Unavailable } from "../shared/LazyTooltip";
import { shownAddressText } from "../shared/address";

export interface PublishDialogProps {
  client: Pick<ActionsClient, "scanPublish" | "publishRepo" | "openExternalUrl">;
  /// The project to publish; the dialog is shown while it is set.
  project: ProjectRow | null;
  initialPrivate: boolean;
  onClose(): void;
  /// Called after every publish attempt, successful or not.
  onFinished(): void;
}

const MONO = { fontFamily: "monospace", fontSize: 12 };

export function PublishDialog({ client, project, initialPrivate, onClose, onFinished }: PublishDialogProps) {
  const [state, dispatch] = useReducer(publishReducer, initialPublishState("", initialPrivate));
  const generation = useFreshStart(
    () => dispatch({ type: "reset", name: project ? suggestRepoName(project) : "", isPrivate: initialPrivate }),
    [project, initialPrivate],
  );

  const local = project?.local ?? null;
  const busy = isPublishBusy(state.step);

  const scan = async () => {
    if (!local || !canScan(state)) return;
    const mine = generation.current;
    dispatch({ type: "scanStarted" });
    try {
      const answer = await client.scanPublish({ rootId: local.rootId, folder: local.folder });
      if (mine === generation.current) dispatch({ type: "scanSucceeded", scan: answer });
    } catch (error) {
      if (mine === generation.current) dispatch({ type: "scanFailed", message: errorText(error) });
    }
  };

  const publish = async () => {
    if (!local || !state.scan || !canPublish(state)) return;
    const mine = generation.current;
    dispatch({ type: "publishStarted" });
    try {
      const result = await client.publishRepo(
        publishRequest(local, { ...state, overrideRisks: state.acknowledged }, state.scan),
      );
      if (mine === generation.current) dispatch({ type: "publishSucceeded", result });
    } catch (error) {
      if (mine === generation.current) dispatch({ type: "publishFailed", message: errorText(error) });
    }
    onFinished();
  };

  const openUrl = async (url: string) => {
    try {
      await client.openExternalUrl({ url });
    } catch (error) {
      dispatch({ type: "error", message: errorText(error) });
    }
  };

  const visibility = visibilityWord(state.isPrivate);
  const reason = publishStepReason(state);

  return (
    <Dialog open={local !== null} onClose={() => !busy && onClose()} maxWidth="md" fullWidth>
      {local && (
        <>
          <DialogTitle sx={{ display: "flex", alignItems: "center", gap: 1 }}>
            Publish <Chip size="small" label={shownName(local.folder)} /> to GitHub
          </DialogTitle>
          <DialogContent>
            {state.error && (
              <Alert severity="error" sx={{ mb: 2 }}>
                {state.error}
              </Alert>
            )}
            {state.step === "form" && (
              <Box sx={{ display: "flex", flexWrap: "wrap", gap: 2, pt: 1 }}>
                <TextField
                  autoFocus
                  label="Repository name"
                  size="small"
                  value={state.name}
                  onChange={(event) => dispatch({ type: "edit", name: event.target.value })}
                  sx={{ width: 280 }}
                />
                <VisibilityToggle isPrivate={state.isPrivate} onChange={(isPrivate) => dispatch({ type: "edit", isPrivate })} />
                <TextField
                  label="Description (optional)"
                  size="small"
                  fullWidth
                  value={state.description}
                  onChange={(event) => dispatch({ type: "edit", description: event.target.value })}
                />
                <Typography variant="body2" color="text.secondary">
                  Next step scans every file that would be pushed (and the git history, if any) for credentials before anything
                  leaves your machine.
                </Typography>
              </Box>
            )}
            {state.step === "scanning" && <WorkingSpinner text="Scanning for secrets…" />}
            {state.step === "pushing" && <WorkingSpinner text="Creating repository and pushing…" />}
            {state.step === "review" && state.scan && (
              <ScanReview
                scan={state.scan}
                name={state.name}
                visibility={visibility}
                acknowledged={state.acknowledged}
                onAcknowledge={(acknowledged) => dispatch({ type: "acknowledge", acknowledged })}
              />
            )}
            {state.step === "done" && state.result && (
              <>
                <Alert severity="success" sx={{ mb: 1 }}>
                  Published to{" "}
                  <Link component="button" onClick={() => void openUrl(state.result!.url)} sx={{ verticalAlign: "baseline" }}>
                    {shownAddressText(state.result.url)}
                  </Link>
                </Alert>
                <Box component="ul" sx={{ color: "text.secondary", fontSize: 13, m: 0, pl: 3 }}>
                  {state.result.steps.map((step, index) => (
                    <li key={index}>{shownMessage(step)}</li>
                  ))}
                </Box>
              </>
            )}
          </DialogContent>
          {!busy && (
            <DialogActions>
              {state.step === "done" ? (
                <Button onClick={onClose}>Done</Button>
              ) : (
                <Button onClick={onClose}>Cancel</Button>
              )}
              {state.step === "form" && (
                <Unavailable reason={reason}>
                  <Button variant="contained" onClick={() => void scan()}>
                    Scan for secrets
                  </Button>
                </Unavailable>
              )}
              {state.step === "review" && state.scan && (
                <>
                  <Button onClick={() => dispatch({ type: "back" })}>Back</Button>
                  <Unavailable reason={reason}>
                    <Button
                      variant="contained"
                      color={classifyScan(state.scan).criticals.length > 0 ? "error" : "primary"}
                      onClick={() => void publish()}
                    >
                      Create {visibility} repo &amp; push
                    </Button>
                  </Unavailable>
                </>
              )}
            </DialogActions>
          )}
        </>
      )}
    </Dialog>
  );
}

interface ScanReviewProps {
  scan: PublishScanResult;
  name: string;
  visibility: string;
  acknowledged: boolean;
  onAcknowledge(acknowledged: boolean): void;
}

function ScanReview({ scan, name, visibility, acknowledged, onAcknowledge }: ScanReviewProps) {
  const verdict = classifyScan(scan);
  const alert = scanAlert(scan);
  return (
    <Box sx={{ display: "flex", flexDirection: "column", gap: 1.5 }}>
      {alert ? (
        <Alert severity={alert.severity}>
          <AlertTitle>{alert.title}</AlertTitle>
          {alert.text}
        </Alert>
      ) : (
        <Alert severity="success" icon={<ShieldIcon />}>
          {cleanScanText(scan)}
        </Alert>
      )}
      {verdict.hardBlocks.length > 0 && (
        <Alert severity="error">
          Git LFS payloads were not inspected or uploaded, so these findings cannot be overridden. Replace the pointers with
          regular Git content before publishing.
        </Alert>
      )}
      {scan.findings.length > 0 && (
        <Table size="small" aria-label="Findings">
          <TableBody>
            {scan.findings.map((finding, index) => (
              <TableRow key={index}>
                <TableCell>
                  <Chip
                    size="small"
                    variant="outlined"
                    label={finding.severity}
                    color={finding.severity === "critical" ? "error" : "warning"}
                  />
                </TableCell>
                <TableCell sx={MONO}>
                  {findingPlace(finding)}
                  {finding.where === "history" ? " (in git history)" : ""}
                </TableCell>
                <TableCell>{shownMessage(finding.rule)}</TableCell>
                {/* The backend sends only a redaction note here, never the matched text. */}
                <TableCell sx={{ ...MONO, color: "text.secondary" }}>{shownMessage(finding.match)}</TableCell>
              </TableRow>
            ))}
          </TableBody>
        </Table>
      )}
      {scan.skipped > 0 && (
        <Alert severity="warning">Unscanned text files: {scan.skippedFiles.map(shownMessage).join(", ")}</Alert>
      )}
      {verdict.hardBlocks.length === 0 && verdict.overridableRisks && (
        <FormControlLabel
          control={<Checkbox checked={acknowledged} onChange={(event) => onAcknowledge(event.target.checked)} />}
          label="I reviewed every finding and unscanned file above and accept the risk — push anyway"
        />
      )}
      <Typography variant="body2">
        Will create {visibility} repo <strong>{name}</strong>
        {scan.historyScanned
          ? " and push the existing history."
          : " with an initial commit (a default .gitignore is added if missing — node_modules, .env, …)."}
      </Typography>
    </Box>
  );
}
