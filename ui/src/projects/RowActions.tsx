import IconButton from "@mui/material/IconButton";
import LabelOutlinedIcon from "@mui/icons-material/LabelOutlined";
import FolderDeleteIcon from "@mui/icons-material/FolderDelete";
import PublicIcon from "@mui/icons-material/Public";
import LockIcon from "@mui/icons-material/Lock";
import ArchiveIcon from "@mui/icons-material/Archive";
import UnarchiveIcon from "@mui/icons-material/Unarchive";
import DeleteOutlineOutlinedIcon from "@mui/icons-material/DeleteOutlineOutlined";
import GitHubIcon from "@mui/icons-material/GitHub";
import type { RowContext } from "./rowContext";
import { RowControl } from "./RowControl";
import { destructiveButton, metadataTooltip } from "./cells";
import { trashTarget } from "./bulkActions";
import { Lite } from "../shared/lite";

/// The row's organization, Trash and GitHub buttons.
export function RowActions({ context }: { context: RowContext }) {
  const { project } = context;
  const { local, repo, name } = project;
  const metadataEnabled = context.metadataReady && !context.metadataReadOnly && !context.metadataSaving;
  const trash = local
    ? destructiveButton(
        context.catalogBusy,
        context.protection,
        context.localMutationBusy || !context.localActionsReady,
        `Move ${local.rootLabel}/${local.folder} to Trash…`,
      )
    : null;
  const remove = repo ? destructiveButton(context.catalogBusy, context.protection, context.busy, "Delete from GitHub…") : null;

  return (
    <div className="row-actions">
      <RowControl title={metadataTooltip(context.metadata, context.metadataStore, context.metadataReady, context.metadataReadOnly)}>
        <Lite>
          <IconButton size="small" className="row-icon" aria-label={`Edit metadata for ${name}`} disabled={!metadataEnabled} onClick={() => context.onEditMetadata(project)}>
            <LabelOutlinedIcon fontSize="small" />
          </IconButton>
        </Lite>
      </RowControl>
      {local && trash && (
        <RowControl title={trash.tooltip}>
          <Lite>
            <IconButton
              size="small"
              className="row-icon"
              color="error"
              aria-label={`Move ${name} to Trash`}
              disabled={!trash.enabled}
              onClick={() => context.onTrashLocal(trashTarget(project)!)}
            >
              <FolderDeleteIcon fontSize="small" />
            </IconButton>
          </Lite>
        </RowControl>
      )}
      {repo && remove && (
        <>
          <RowControl title={repo.isPrivate ? "Make public" : "Make private"}>
            <Lite>
              <IconButton
                size="small"
                className="row-icon"
                aria-label={`${repo.isPrivate ? "Make public" : "Make private"} ${name}`}
                disabled={context.busy}
                onClick={() => context.onVisibility(repo.name, !repo.isPrivate)}
              >
                {repo.isPrivate ? <PublicIcon fontSize="small" /> : <LockIcon fontSize="small" />}
              </IconButton>
            </Lite>
          </RowControl>
          <RowControl title={repo.isArchived ? "Unarchive" : "Archive"}>
            <Lite>
              <IconButton
                size="small"
                className="row-icon"
                aria-label={`${repo.isArchived ? "Unarchive" : "Archive"} ${name}`}
                disabled={context.busy}
                onClick={() => context.onArchive(repo.name, !repo.isArchived)}
              >
                {repo.isArchived ? <UnarchiveIcon fontSize="small" /> : <ArchiveIcon fontSize="small" />}
              </IconButton>
            </Lite>
          </RowControl>
          <RowControl title={remove.tooltip}>
            <Lite>
              <IconButton
                size="small"
                className="row-icon"
                color="error"
                aria-label={`Delete ${name} from GitHub`}
                disabled={!remove.enabled}
                onClick={() => context.onDelete(repo.name)}
              >
                <DeleteOutlineOutlinedIcon fontSize="small" />
              </IconButton>
            </Lite>
          </RowControl>
          <RowControl title="Open on GitHub">
            <Lite>
              <IconButton size="small" className="row-icon" aria-label={`Open ${name} on GitHub`} onClick={() => context.onOpenExternal(repo.url)}>
                <GitHubIcon fontSize="small" />
              </IconButton>
            </Lite>
          </RowControl>
        </>
      )}
    </div>
  );
}
