import { memo } from "react";
import { Icon } from "../shared/controls";
import type { Repo } from "../shell/records";
import { Archive, DeleteOutlineOutlined, FolderDelete, GitHub, LabelOutlined, Lock, Public, Unarchive } from "../shared/iconPaths";
import type { RowContext } from "./rowContext";
import { RowIconButton } from "./RowControl";
import { destructiveButton, localButton, metadataTooltip, repositoryButton } from "./cells";
import { trashTarget } from "./bulkActions";
import { shownLocation, shownName } from "../shared/shownName";

/// The row's organization, Trash and GitHub buttons.
export function RowActions({ context }: { context: RowContext }) {
  const { project } = context;
  const { local, repo } = project;
  const name = shownName(project.name);
  const metadataEnabled = context.metadataReady && !context.metadataReadOnly && !context.metadataSaving;
  const waiting = local ? localButton(context.localActionsReady, context.localMutationBusy, `Move ${shownLocation(local.rootLabel, local.folder)} to Trash…`) : null;
  const trash = waiting ? destructiveButton(context.catalogBusy, context.protection, !waiting.enabled, waiting.tooltip) : null;
  const waitingRemove = repo ? repositoryButton(context.busy, "Delete from GitHub…") : null;
  const remove = waitingRemove ? destructiveButton(context.catalogBusy, context.protection, !waitingRemove.enabled, waitingRemove.tooltip) : null;

  return (
    <div className="row-actions">
      <RowIconButton
        title={metadataTooltip(context.metadata, context.metadataStore, context.metadataReady, context.metadataReadOnly)}
        label={`Edit metadata for ${name}`}
        disabled={!metadataEnabled}
        onClick={() => context.onEditMetadata(project)}
      >
        <Icon drawing={LabelOutlined} fontSize="small" />
      </RowIconButton>
      {local && trash && (
        <RowIconButton
          title={trash.tooltip}
          label={`Move ${name} to Trash`}
          disabled={!trash.enabled}
          color="error"
          onClick={() => context.onTrashLocal(trashTarget(project)!)}
        >
          <Icon drawing={FolderDelete} fontSize="small" />
        </RowIconButton>
      )}
      {repo && remove && (
        <RepositoryActions
          repo={repo}
          name={name}
          busy={context.busy}
          removeEnabled={remove.enabled}
          removeTooltip={remove.tooltip}
          onVisibility={context.onVisibility}
          onArchive={context.onArchive}
          onDelete={context.onDelete}
          onOpenExternal={context.onOpenExternal}
        />
      )}
    </div>
  );
}

/// The repository's buttons, which no scan changes: drawn again only when what they show does.
const RepositoryActions = memo(function RepositoryActions({
  repo,
  name,
  busy,
  removeEnabled,
  removeTooltip,
  onVisibility,
  onArchive,
  onDelete,
  onOpenExternal,
}: Pick<RowContext, "busy" | "onVisibility" | "onArchive" | "onDelete" | "onOpenExternal"> & {
  repo: Repo;
  name: string;
  removeEnabled: boolean;
  removeTooltip: string;
}) {
  const visibility = repo.isPrivate ? "Make public" : "Make private";
  const archive = repo.isArchived ? "Unarchive" : "Archive";
  const visibilityButton = repositoryButton(busy, visibility);
  const archiveButton = repositoryButton(busy, archive);
  return (
    <>
      <RowIconButton
        title={visibilityButton.tooltip}
        label={`${visibility} ${name}`}
        disabled={!visibilityButton.enabled}
        onClick={() => onVisibility(repo.name, !repo.isPrivate)}
      >
        {repo.isPrivate ? <Icon drawing={Public} fontSize="small" /> : <Icon drawing={Lock} fontSize="small" />}
      </RowIconButton>
      <RowIconButton title={archiveButton.tooltip} label={`${archive} ${name}`} disabled={!archiveButton.enabled} onClick={() => onArchive(repo.name, !repo.isArchived)}>
        {repo.isArchived ? <Icon drawing={Unarchive} fontSize="small" /> : <Icon drawing={Archive} fontSize="small" />}
      </RowIconButton>
      <RowIconButton title={removeTooltip} label={`Delete ${name} from GitHub`} disabled={!removeEnabled} color="error" onClick={() => onDelete(repo.name)}>
        <Icon drawing={DeleteOutlineOutlined} fontSize="small" />
      </RowIconButton>
      <RowIconButton title="Open on GitHub" label={`Open ${name} on GitHub`} onClick={() => onOpenExternal(repo.url)}>
        <Icon drawing={GitHub} fontSize="small" />
      </RowIconButton>
    </>
  );
});
