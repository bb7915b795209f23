import { memo, useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import Alert from "@mui/material/Alert";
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
import Paper from "@mui/material/Paper";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import ShieldIcon from "@mui/icons-material/Shield";
import { errorText } from "../shell/commandClient";
import type { ProjectRow } from "../projects/rows";
import {
  bulkItems,
  canStartScan,
  publishPassReason,
  scanStartReason,
  clearOutcome,
  doneChip,
  doneHeadline,
  isItemReady,
  isWarningStep,
  reviewChip,
  reviewHeadline,
  scanCaption,
  validateBulkItems,
  type BulkItem,
} from "./bulkPublish";
import { type ActionsClient, useFreshStart, VisibilityToggle, WorkingSpinner } from "./dialogParts";
import { projectLabel } from "./initGit";
import type { RunProgress } from "./runProgress";
import { publishRequest } from "./publishFlow";
import { isDescriptionTooLong, visibilityWord } from "./repoName";
import { classifyScan, findingPlace } from "./scanVerdict";
import { shownName, shownMessage } from "../shared/shownName";
import { Unavailable } from "../shared/LazyTooltip";
import { shownAddressText } from "../shared/address";
import { scrollRegion } from "../shared/scrollRegion";
import { useItemIds, VirtualStack } from "../shared/VirtualStack";

export interface BulkPublishDialogProps {
  client: Pick<ActionsClient, "scanPublish" | "publishRepo" | "openExternalUrl">;
  /// The rows to publish; the dialog is shown while they are set and keeps only publishable ones.
  projects: readonly ProjectRow[] | null;
  initialPrivate: boolean;
  onClose(): void;
  /// Called once after the publish pass.
  /// Called as the publish pass begins: what it changes on disk is looked at once, after it.
  onStarted?(): void;
  onFinished(): void;
}

type BulkStep = "form" | "scanning" | "review" | "publishing" | "done";

const itemId = (item: BulkItem) => item.project.id;
const itemLabel = (item: BulkItem) => projectLabel(item.project.local!.rootLabel, item.project.local!.folder);

export function BulkPublishDialog({ client, projects, initialPrivate, onClose, onStarted, onFinished }: BulkPublishDialogProps) {
  const [step, setStep] = useState<BulkStep>("form");
  const [isPrivate, setPrivate] = useState(initialPrivate);
  /// The project being worked on and its place in the pass, or none.
  const [working, setWorking] = useState<({ label: string } & RunProgress) | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [items, setItems] = useState<BulkItem[]>([]);
  const generation = useFreshStart(() => {
    setStep("form");
    setPrivate(initialPrivate);
    setWorking(null);
    setError(null);
    setItems(bulkItems(projects ?? []));
  }, [projects, initialPrivate]);

  const busy = step === "scanning" || step === "publishing";
  const count = items.length;
  const visibility = visibilityWord(isPrivate);

  // One stable callback for every card: a key typed into one card changes that item alone, and the
  // other cards, whose props stay equal, are not drawn again.
  const edit = useCallback(
    (id: string, change: Partial<Pick<BulkItem, "name" | "description" | "overrideRisks">>) =>
      setItems((current) => current.map((item) => (item.project.id === id ? { ...item, ...change } : item))),
    [],
  );
  const openUrl = useCallback(
    async (url: string) => {
      try {
        await client.openExternalUrl({ url });
      } catch (failure) {
        setError(errorText(failure));
      }
    },
    [client],
  );
  const ids = useItemIds(items, itemId);

  const scanAll = async () => {
    if (!canStartScan(items)) return;
    const mine = generation.current;
    let current = items.map(clearOutcome);
    setStep("scanning");
    setError(null);
    setItems(current);
    for (let index = 0; index < current.length; index += 1) {
      const item = current[index];
      const local = item.project.local!;
      setWorking({ label: itemLabel(item), position: index + 1, total: current.length });
      let change: Partial<BulkItem>;
      try {
        change = { scan: await client.scanPublish({ rootId: local.rootId, folder: local.folder }) };
      } catch (failure) {
        change = { scanError: errorText(failure) };
      }
      if (mine !== generation.current) return;
      current = current.map((entry, at) => (at === index ? { ...entry, ...change } : entry));
      setItems(current);
    }
    setWorking(null);
    setStep("review");
  };

  const publishAll = async () => {
    const ready = new Set(items.filter(isItemReady));
    if (ready.size === 0) return;
    const mine = generation.current;
    let current: BulkItem[] = items.map((item) => ({ ...item, result: null, publishError: null }));
    let position = 0;
    setStep("publishing");
    setError(null);
    setItems(current);
    onStarted?.();
    for (let index = 0; index < current.length; index += 1) {
      const item = current[index];
      if (!ready.has(items[index])) continue;
      const local = item.project.local!;
      position += 1;
      setWorking({ label: itemLabel(item), position, total: ready.size });
      let change: Partial<BulkItem>;
      try {
        change = { result: await client.publishRepo(publishRequest(local, { ...item, isPrivate }, item.scan!)) };
      } catch (failure) {
        change = { publishError: errorText(failure) };
      }
      if (mine !== generation.current) break;
      current = current.map((entry, at) => (at === index ? { ...entry, ...change } : entry));
      setItems(current);
    }
    if (mine === generation.current) {
      setWorking(null);
      setStep("done");
    }
    onFinished();
  };

  const messages = validateBulkItems(items);
  const readyCount = items.filter(isItemReady).length;

  return (
    <Dialog open={projects !== null} onClose={() => !busy && onClose()} maxWidth="lg" fullWidth>
      <DialogTitle>Publish {count} selected projects to GitHub</DialogTitle>
      <DialogContent>
        {error && (
          <Alert severity="error" sx={{ mb: 2 }}>
            {error}
          </Alert>
        )}
        {step === "form" && (
          <Box sx={{ display: "flex", flexDirection: "column", gap: 2 }}>
            <Alert severity="info" variant="outlined">
              No-Git folders will be initialized automatically. Quillbox will scan every project before creating repositories,
              then publish sequentially with normal non-force pushes.
            </Alert>
            <Box>
              <VisibilityToggle isPrivate={isPrivate} onChange={setPrivate} />
            </Box>
            <ItemList
              maxHeight={470}
              ids={ids}
              renderItem={(index) => <FormCard item={items[index]} first={index === 0} message={messages[index]} onEdit={edit} />}
            />
          </Box>
        )}
        {busy && (
          <WorkingSpinner
            text={`${step === "scanning" ? "Scanning" : "Publishing"} ${working?.label ?? "selected projects"}…`}
            progress={working}
            progressName={step === "scanning" ? "Scan progress" : "Publish progress"}
          />
        )}
        {step === "review" && (
          <Box sx={{ display: "flex", flexDirection: "column", gap: 2 }}>
            <Alert severity={reviewHeadline(items, isPrivate).severity} icon={<ShieldIcon />}>
              {reviewHeadline(items, isPrivate).text}
            </Alert>
            <ItemList maxHeight={520} ids={ids} renderItem={(index) => <ReviewCard item={items[index]} onEdit={edit} />} />
          </Box>
        )}
        {step === "done" && (
          <Box sx={{ display: "flex", flexDirection: "column", gap: 2 }}>
            <Alert severity={doneHeadline(items).severity}>{doneHeadline(items).text}</Alert>
            <ItemList maxHeight={430} ids={ids} renderItem={(index) => <DoneCard item={items[index]} onOpen={openUrl} />} />
          </Box>
        )}
      </DialogContent>
      {!busy && (
        <DialogActions>
          {step === "done" ? <Button onClick={onClose}>Done</Button> : <Button onClick={onClose}>Cancel</Button>}
          {step === "form" && (
            <Unavailable reason={scanStartReason(items)}>
              <Button variant="contained" onClick={() => void scanAll()}>
                Scan {count} projects
              </Button>
            </Unavailable>
          )}
          {step === "review" && (
            <>
              <Button onClick={() => setStep("form")}>Back</Button>
              <Unavailable reason={publishPassReason(items)}>
                <Button variant="contained" onClick={() => void publishAll()}>
                  Publish {readyCount} as {visibility}
                </Button>
              </Unavailable>
            </>
          )}
        </DialogActions>
      )}
    </Dialog>
  );
}

/// The cards of a step, drawn near the viewport. A card keeps its draft while drawn; one scrolled
/// away and back starts from the item, which holds every key typed. The cards lay themselves out
/// by the list's width (`CARDS`), not the window's.
function ItemList({ maxHeight, ids, renderItem }: { maxHeight: number; ids: readonly string[]; renderItem: (index: number) => ReactNode }) {
  return (
    <VirtualStack
      scrolls
      listName="Selected projects"
      ids={ids}
      renderItem={renderItem}
      estimate={90}
      spacing={8}
      sx={{ maxHeight, overflowY: "auto", containerType: "inline-size", containerName: CARDS }}
    />
  );
}

const CARDS = "bulk-cards";

/// A form card's three columns where the list is wide enough for them; narrower, the folder
/// stands above the two fields, and narrower still all three stand in one column, so no field is
/// ever cut or drawn over.
const FORM_CARD = {
  p: 1.5,
  display: "grid",
  gap: 1.5,
  alignItems: "start",
  gridTemplateColumns: "minmax(0, 1fr)",
  [`@container ${CARDS} (min-width: 520px)`]: {
    gridTemplateColumns: "minmax(220px, 1fr) minmax(260px, 1.4fr)",
    "& > :first-of-type": { gridColumn: "1 / -1" },
  },
  [`@container ${CARDS} (min-width: 680px)`]: {
    gridTemplateColumns: "minmax(150px, 0.7fr) minmax(220px, 1fr) minmax(260px, 1.4fr)",
    "& > :first-of-type": { gridColumn: "auto" },
  },
} as const;

/// A name from outside wraps anywhere, however long its words.
const WRAPPED = { minWidth: 0, overflowWrap: "anywhere" } as const;

type Edit = (id: string, change: Partial<Pick<BulkItem, "name" | "description" | "overrideRisks">>) => void;

/// A field's draft in its card: what the user types, and the item's value whenever that changes
/// from outside (the dialog started afresh).
function useCardDraft(value: string): [string, (text: string) => void] {
  const [draft, setDraft] = useState({ value, text: value });
  if (draft.value !== value) {
    const next = { value, text: value };
    setDraft(next);
    return [next.text, (text) => setDraft({ value, text })];
  }
  return [draft.text, (text) => setDraft({ value: draft.value, text })];
}

/// A card of the form. Its fields are its own draft, drawn by this card alone; each key also goes
/// to the item, which the checks, the scan and the publish read.
const FormCard = memo(function FormCard({ item, first, message, onEdit }: { item: BulkItem; first: boolean; message: string | null; onEdit: Edit }) {
  const id = item.project.id;
  const [name, setName] = useCardDraft(item.name);
  const [description, setDescription] = useCardDraft(item.description);
  const nameField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    // The first name takes the focus as the form shows, not as its card is drawn again while
    // another field of the dialog holds the focus.
    const field = nameField.current;
    if (first && field && !field.closest("[role=dialog]")?.contains(document.activeElement)) field.focus();
  }, []);
  return (
    <Paper variant="outlined" sx={FORM_CARD}>
      <Box sx={WRAPPED}>
        <Typography variant="body2" sx={{ fontWeight: "bold" }}>
          {shownName(item.project.local!.folder)}
        </Typography>
        <Typography variant="caption" color="text.secondary">
          {shownName(item.project.local!.rootLabel)}
        </Typography>
      </Box>
      <TextField
        inputRef={nameField}
        label="Repository name"
        size="small"
        value={name}
        error={message !== null}
        helperText={message ?? undefined}
        onChange={(event) => {
          setName(event.target.value);
          onEdit(id, { name: event.target.value });
        }}
      />
      <TextField
        label="Description (optional)"
        size="small"
        value={description}
        error={isDescriptionTooLong(description)}
        onChange={(event) => {
          setDescription(event.target.value);
          onEdit(id, { description: event.target.value });
        }}
      />
    </Paper>
  );
});

function CardHead({ chip, item }: { chip: { label: string; color: "default" | "success" | "warning" | "error" }; item: BulkItem }) {
  return (
    <Box sx={{ display: "flex", alignItems: "center", gap: 1, flexWrap: "wrap" }}>
      <Chip size="small" variant="outlined" label={chip.label} color={chip.color} />
      <Typography variant="body2" sx={{ fontWeight: "bold", ...WRAPPED }}>
        {itemLabel(item)}
      </Typography>
      <Typography variant="caption" color="text.secondary" sx={WRAPPED}>
        → {item.name.trim()}
      </Typography>
    </Box>
  );
}

const ReviewCard = memo(function ReviewCard({ item, onEdit }: { item: BulkItem; onEdit: Edit }) {
  const verdict = item.scan ? classifyScan(item.scan) : null;
  return (
    <Paper variant="outlined" sx={{ p: 1.5, display: "flex", flexDirection: "column", gap: 1 }}>
      <CardHead chip={reviewChip(item)} item={item} />
      {item.scanError !== null && (
        <Typography variant="body2" color="error" sx={WRAPPED}>
          {item.scanError}
        </Typography>
      )}
      {item.scan && verdict && item.scanError === null && (
        <>
          <Typography variant="caption">{scanCaption(item.scan)}</Typography>
          {verdict.hardBlocks.length > 0 && (
            <Alert severity="error">Git LFS pointers cannot be overridden because their payloads were not scanned.</Alert>
          )}
          {item.scan.findings.length > 0 && (
            <Box component="ul" {...scrollRegion(`Findings in ${itemLabel(item)}`)} sx={{ m: 0, pl: 3, maxHeight: 140, overflowY: "auto", ...WRAPPED }}>
              {item.scan.findings.map((finding, index) => (
                <Typography component="li" variant="caption" key={index}>
                  <strong>{finding.severity}</strong> · {findingPlace(finding)} · {shownMessage(finding.rule)} · {shownMessage(finding.match)} ·{" "}
                  {finding.where === "history" ? "Git history" : "worktree"}
                </Typography>
              ))}
            </Box>
          )}
          {item.scan.skipped > 0 && (
            <Typography variant="caption" color="warning.main" sx={WRAPPED}>
              Unscanned: {item.scan.skippedFiles.map(shownMessage).join(", ")}
            </Typography>
          )}
          {verdict.hardBlocks.length === 0 && verdict.overridableRisks && (
            <FormControlLabel
              control={<Checkbox size="small" checked={item.overrideRisks} onChange={(event) => onEdit(item.project.id, { overrideRisks: event.target.checked })} />}
              label="I reviewed this project's findings and unscanned files and accept the risk."
            />
          )}
        </>
      )}
    </Paper>
  );
});

const DoneCard = memo(function DoneCard({ item, onOpen }: { item: BulkItem; onOpen(url: string): void }) {
  return (
    <Paper variant="outlined" sx={{ p: 1.5, display: "flex", flexDirection: "column", gap: 0.5 }}>
      <CardHead chip={doneChip(item)} item={item} />
      {item.result && (
        <>
          <Link component="button" variant="body2" sx={{ alignSelf: "flex-start", maxWidth: "100%", textAlign: "start", ...WRAPPED }} onClick={() => void onOpen(item.result!.url)}>
            {shownAddressText(item.result.url)}
          </Link>
          <Box component="ul" sx={{ m: 0, pl: 3, ...WRAPPED }}>
            {item.result.steps.map((step, index) => (
              <Typography
                component="li"
                variant="caption"
                key={index}
                color={isWarningStep(step) ? "warning.main" : "text.secondary"}
              >
                {shownMessage(step)}
              </Typography>
            ))}
          </Box>
        </>
      )}
      {item.publishError !== null && (
        <Typography variant="body2" color="error" sx={WRAPPED}>
          {item.publishError}
        </Typography>
      )}
    </Paper>
  );
});
