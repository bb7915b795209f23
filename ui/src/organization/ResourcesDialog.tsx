// Manages one project's saved resources; the whole list is saved in one go.
import DeleteOutlinedIcon from "@mui/icons-material/DeleteOutlined";
import EditOutlinedIcon from "@mui/icons-material/EditOutlined";
import LinkIcon from "@mui/icons-material/Link";
import OpenInNewIcon from "@mui/icons-material/OpenInNew";
import PushPinIcon from "@mui/icons-material/PushPin";
import PushPinOutlinedIcon from "@mui/icons-material/PushPinOutlined";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Card from "@mui/material/Card";
import CardContent from "@mui/material/CardContent";
import Chip from "@mui/material/Chip";
import Dialog from "@mui/material/Dialog";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import MenuItem from "@mui/material/MenuItem";
import Stack from "@mui/material/Stack";
import TextField from "@mui/material/TextField";
import ToggleButton from "@mui/material/ToggleButton";
import Typography from "@mui/material/Typography";
import { memo, useCallback, useRef, useState } from "react";
import type { ProjectRow } from "../projects/rows";
import type { ProjectResource, ResourceEnvironment, ResourceKind } from "../shell/records";
import { EditorDialogProps, ErrorAlert, PreservedWarning, SaveActions } from "./DialogParts";
import { IconAction } from "../shared/IconAction";
import { Unavailable } from "../shared/LazyTooltip";
import { SAVING_REASON } from "../shared/unavailable";
import { useDialogSave, useKeyedDraft, usePreservedDraft } from "./draft";
import { findMetadataEntry } from "./metadata";
import {
  MAX_RESOURCES,
  applyResourceForm,
  emptyResourceForm,
  environmentLabel,
  environmentLabels,
  fillProviderFromUrl,
  formFromResource,
  formFromSuggestion,
  firstFormProblem,
  resourceFormProblems,
  resourceKindLabel,
  resourceKindLabels,
  resourceSuggestions,
  saveProjectResources,
  sortResources,
  sourceLabel,
  toggleResourcePin,
  type ResourceForm,
} from "./resources";
import { shownMessage, shownName } from "../shared/shownName";
import { ShownAddress } from "../shared/ShownAddress";
import { AsWritten } from "../shared/AsWritten";
import { MarkedField } from "../shared/MarkedField";
import { useItemIds, VirtualStack } from "../shared/VirtualStack";

export interface ResourcesDialogProps extends EditorDialogProps {
  project: ProjectRow | null;
  login: string;
  onOpenExternal: (url: string) => void;
}

const FORM_OPEN_REASON = "Finish or cancel the resource being edited first";

/// The form holds its own draft from `opened`, so a key typed into it draws the form alone, not
/// the dialog and its list.
function FormCard({ opened, working, onCancel, onApply }: {
  opened: ResourceForm;
  working: readonly ProjectResource[];
  onCancel: () => void;
  onApply: (form: ResourceForm) => void;
}) {
  const [form, onChange] = useState(opened);
  const problems = resourceFormProblems(form, working);
  const editing = form.id !== null;
  const set = (change: Partial<ResourceForm>) => onChange({ ...form, ...change });
  return (
    <Card variant="outlined">
      <CardContent>
        <Stack spacing={2}>
          <Typography variant="subtitle1">{editing ? "Edit resource" : "Add resource"}</Typography>
          <Stack direction="row" spacing={2}>
            <MarkedField
              autoFocus
              label="Label"
              fullWidth
              value={form.label}
              onValueChange={(label) => set({ label })}
              error={problems.label !== null}
              helperText={problems.label ?? " "}
              slotProps={{ htmlInput: { maxLength: 80 } }}
            />
            <TextField select label="Type" fullWidth value={form.kind} onChange={(event) => set({ kind: event.target.value as ResourceKind })}>
              {resourceKindLabels.map((entry) => (
                <MenuItem key={entry.kind} value={entry.kind}>
                  {entry.label}
                </MenuItem>
              ))}
            </TextField>
          </Stack>
          <MarkedField
            label="URL"
            fullWidth
            value={form.url}
            onValueChange={(url) => set({ url })}
            onBlur={() => onChange(fillProviderFromUrl(form))}
            error={problems.url !== null}
            helperText={problems.url ?? " "}
            slotProps={{ htmlInput: { maxLength: 2048 } }}
          />
          <Stack direction="row" spacing={2}>
            <MarkedField
              label="Provider"
              fullWidth
              value={form.provider}
              onValueChange={(provider) => set({ provider })}
              error={problems.provider !== null}
              helperText={problems.provider ?? "For example: Vercel, Namecheap, Cloudflare"}
              slotProps={{ htmlInput: { maxLength: 80 } }}
            />
            <TextField
              select
              label="Environment"
              fullWidth
              value={form.environment}
              onChange={(event) => set({ environment: event.target.value as ResourceEnvironment | "" })}
            >
              <MenuItem value="">Not specified</MenuItem>
              {Object.entries(environmentLabels).map(([value, label]) => (
                <MenuItem key={value} value={value}>
                  {label}
                </MenuItem>
              ))}
            </TextField>
          </Stack>
          <Stack direction="row" spacing={1} sx={{ alignItems: "center" }}>
            <ToggleButton size="small" value="pinned" selected={form.pinned} onChange={() => set({ pinned: !form.pinned })}>
              {form.pinned ? "Pinned" : "Pin in quick menu"}
            </ToggleButton>
            <Chip size="small" label={sourceLabel(form.source)} />
          </Stack>
          <MarkedField
            label="Notes"
            multiline
            minRows={2}
            value={form.notes}
            onValueChange={(notes) => set({ notes })}
            error={problems.notes !== null}
            helperText={problems.notes ?? (form.evidence !== null ? shownMessage(form.evidence) : null) ?? "Optional operational context; never store secrets."}
            slotProps={{ htmlInput: { maxLength: 500 } }}
          />
          <Stack direction="row" spacing={1} sx={{ justifyContent: "flex-end" }}>
            <Button onClick={onCancel}>Cancel</Button>
            <Unavailable reason={firstFormProblem(problems)}>
              <Button variant="contained" onClick={() => onApply(form)}>
                {editing ? "Apply changes" : "Add resource"}
              </Button>
            </Unavailable>
          </Stack>
        </Stack>
      </CardContent>
    </Card>
  );
}

export function ResourcesDialog({ project, login, store, readOnly, onClose, onSave, onOpenExternal }: ResourcesDialogProps) {
  const open = project !== null;
  const key = project ? JSON.stringify([login, project.id]) : null;
  const [working, setWorking] = useKeyedDraft<ProjectResource[]>(key, () =>
    project ? sortResources(findMetadataEntry(store, login, project).resources) : [],
  );
  const [form, setForm] = useKeyedDraft<ResourceForm | null>(key, () => null);
  const { error, setError, saving, run } = useDialogSave(key, onClose);
  const blocked = usePreservedDraft(open, readOnly);
  const suggestions = project ? resourceSuggestions(project, working) : [];
  const formOpen = form !== null;
  // The backend refuses more than the limit, so a reviewed suggestion must stop there too.
  const full = working.length >= MAX_RESOURCES;
  const addReason = saving ? SAVING_REASON : formOpen ? FORM_OPEN_REASON : full ? `A project keeps at most ${MAX_RESOURCES} resources` : null;

  const apply = (form: ResourceForm) => {
    setWorking((previous) => applyResourceForm(previous, form));
    setForm(null);
    setError(null);
  };

  const remove = (id: string) => {
    setWorking((previous) => previous.filter((resource) => resource.id !== id));
    if (form?.id === id) setForm(null);
  };

  // One stable callback for every card, so a key typed into the form draws no card again.
  const act = useRef<(action: CardAction, resource: ProjectResource) => void>(null!);
  act.current = (action, resource) => {
    if (action === "pin") setWorking((previous) => toggleResourcePin(previous, resource.id));
    else if (action === "open") onOpenExternal(resource.url);
    else if (action === "edit") setForm(formFromResource(resource));
    else remove(resource.id);
  };
  const onAction = useCallback((action: CardAction, resource: ProjectResource) => act.current(action, resource), []);
  const ids = useItemIds(working, resourceId);

  const save = () =>
    run(async () => {
      if (project) await onSave(saveProjectResources(store, login, project, working));
    });

  return (
    <Dialog open={open} onClose={() => !saving && onClose()} maxWidth="md" fullWidth>
      <DialogTitle>Project resources · {project && shownName(project.name)}</DialogTitle>
      <DialogContent>
        <Stack spacing={2}>
          <PreservedWarning blocked={blocked} />
          <Alert severity="info">
            Store links and notes only. Quillbox never needs passwords, API keys, tokens, or signed URLs here.
          </Alert>
          <ErrorAlert error={error} />
          <Stack direction="row" sx={{ justifyContent: "space-between", alignItems: "center" }}>
            <Box>
              <Typography variant="subtitle1">Saved resources</Typography>
              <Typography variant="body2" color="text.secondary">
                Pinned resources appear first in each project’s quick menu.
              </Typography>
            </Box>
            <Unavailable reason={addReason}>
              <Button onClick={() => setForm({ ...emptyResourceForm })}>Add resource</Button>
            </Unavailable>
          </Stack>
          {working.length === 0 && (
            <Card variant="outlined">
              <CardContent>No resources have been saved for this project.</CardContent>
            </Card>
          )}
          {working.length > 0 && (
            <VirtualStack
              placed
              recycle
              listName="Saved resources"
              ids={ids}
              estimate={110}
              spacing={16}
              renderItem={(index) => <ResourceCard resource={working[index]} saving={saving} formOpen={formOpen} onAction={onAction} />}
            />
          )}
          {suggestions.length > 0 && (
            <Box>
              <Typography variant="subtitle1">Evidence-based suggestions</Typography>
              <Typography variant="body2" color="text.secondary">
                Suggestions identify their exact source and are never saved automatically.
              </Typography>
            </Box>
          )}
          {suggestions.map((suggestion) => (
            <Card key={`${suggestion.key} ${suggestion.url ?? ""}`} variant="outlined">
              <CardContent>
                <Stack direction="row" spacing={1} sx={{ alignItems: "flex-start" }}>
                  <Box sx={{ flexGrow: 1, minWidth: 0 }}>
                    <Stack direction="row" spacing={1} sx={{ flexWrap: "wrap", alignItems: "center" }}>
                      <Typography sx={{ minWidth: 0, overflowWrap: "anywhere" }}>
                        {shownName(suggestion.label)}
                      </Typography>
                      <Chip size="small" color="info" label={sourceLabel(suggestion.source)} />
                      {suggestion.provider !== "" && <Chip size="small" label={shownName(suggestion.provider)} />}
                    </Stack>
                    <Typography variant="caption" color="text.secondary" component="div">
                      <AsWritten text={`Evidence: ${suggestion.evidence}`} />
                    </Typography>
                    {suggestion.url !== null ? (
                      <ShownAddress url={suggestion.url} variant="body2" color="text.primary" />
                    ) : (
                      <Typography variant="body2" noWrap>
                        Provider detected; enter the exact project dashboard URL.
                      </Typography>
                    )}
                  </Box>
                  <Unavailable reason={addReason}>
                    <Button size="small" onClick={() => setForm(formFromSuggestion(suggestion))}>
                      Review & add
                    </Button>
                  </Unavailable>
                </Stack>
              </CardContent>
            </Card>
          ))}
          {form !== null && (
            <FormCard opened={form} working={working} onCancel={() => setForm(null)} onApply={apply} />
          )}
        </Stack>
      </DialogContent>
      <SaveActions saving={saving} readOnly={readOnly} blocked={blocked} reason={formOpen ? FORM_OPEN_REASON : null} onClose={onClose} onSave={save}>
        Save resources
      </SaveActions>
    </Dialog>
  );
}

type CardAction = "pin" | "open" | "edit" | "remove";

const resourceId = (resource: ProjectResource) => resource.id;

const ResourceCard = memo(function ResourceCard({ resource, saving, formOpen, onAction }: {
  resource: ProjectResource;
  saving: boolean;
  formOpen: boolean;
  onAction: (action: CardAction, resource: ProjectResource) => void;
}) {
  return (
    <Card variant="outlined">
      <CardContent>
        <Stack direction="row" spacing={1} sx={{ alignItems: "flex-start" }}>
          <LinkIcon color={resource.pinned ? "primary" : "inherit"} />
          <Box sx={{ flexGrow: 1, minWidth: 0 }}>
            <Stack direction="row" spacing={1} sx={{ flexWrap: "wrap", alignItems: "center" }}>
              <Typography sx={{ fontWeight: "bold", minWidth: 0, overflowWrap: "anywhere" }}>
                {shownName(resource.label)}
              </Typography>
              <Chip size="small" label={resourceKindLabel(resource.kind)} />
              {resource.provider !== "" && <Chip size="small" label={shownName(resource.provider)} />}
              {resource.environment !== null && (
                <Chip
                  size="small"
                  color={resource.environment === "production" ? "success" : "default"}
                  label={environmentLabel(resource.environment)}
                />
              )}
              <Chip size="small" color={resource.source === "manual" ? "default" : "info"} label={sourceLabel(resource.source)} />
            </Stack>
            <ShownAddress url={resource.url} variant="body2" color="text.primary" />
            {resource.evidence && (
              <Typography variant="caption" color="text.secondary">
                <AsWritten text={`Evidence: ${resource.evidence}`} />
              </Typography>
            )}
          </Box>
          <IconAction
            title={resource.pinned ? "Unpin resource" : "Pin resource"}
            reason={saving ? SAVING_REASON : null}
            icon={resource.pinned ? <PushPinIcon fontSize="small" /> : <PushPinOutlinedIcon fontSize="small" />}
            onClick={() => onAction("pin", resource)}
          />
          <IconAction title="Open resource" icon={<OpenInNewIcon fontSize="small" />} onClick={() => onAction("open", resource)} />
          <IconAction
            title="Edit resource"
            reason={saving ? SAVING_REASON : formOpen ? FORM_OPEN_REASON : null}
            icon={<EditOutlinedIcon fontSize="small" />}
            onClick={() => onAction("edit", resource)}
          />
          <IconAction title="Delete resource" reason={saving ? SAVING_REASON : null} icon={<DeleteOutlinedIcon fontSize="small" />} onClick={() => onAction("remove", resource)} />
        </Stack>
      </CardContent>
    </Card>
  );
});
