import { memo, useCallback, useMemo, type HTMLAttributes, type Ref } from "react";
import CircularProgress from "@mui/material/CircularProgress";
import { CloudDownload, Code, FolderOpen, PushPin, PushPinOutlined, Shield, Star, StarBorder } from "../shared/iconPaths";
import { localRequest, statusChips } from "./rows";
import type { RowContext } from "./rowContext";
import { RowIconButton } from "./RowControl";
import { checkoutButton, localButton, sameLocalProject, organizationChips, projectCaption, protectedChipTooltip, vscodeButton, type FilterChip } from "./cells";
import { isAdditiveClick, platformFamily, platformWording } from "../shared/platform";
import { ResourcesMenu } from "../organization/ResourcesMenu";
import { readableLabelColor } from "../shared/labelColor";
import { GitActionsMenu } from "../actions/GitActionsMenu";
import { AgentLaunchMenu } from "../drawer/AgentLaunchMenu";
import { TodoMenu } from "../drawer/TodoMenu";
import { Chip, ExternalLink, Icon, Text, type ChipActivation } from "../shared/controls";
import type { ControlColor } from "../shared/controlStyles";
import { shownLocation, shownName } from "../shared/shownName";
import { useLazyTooltip } from "../shared/LazyTooltip";

function FilterChipButton({ chip, onToggle, height }: { chip: FilterChip; onToggle: (id: string, additive: boolean) => void; height?: number }) {
  return (
    <Chip
      tooltip={chip.tooltip}
      label={chip.label}
      tabIndex={-1}
      aria-label={chip.ariaLabel}
      onClick={(event: ChipActivation) => onToggle(chip.id, isAdditiveClick(event))}
      fill={chip.fill}
      style={{ color: readableLabelColor(chip.color), borderColor: chip.color, height }}
    />
  );
}

function PlainChip({ label, color }: { label: string; color?: ControlColor | "default" }) {
  return <Chip color={color === "default" ? undefined : color} label={label} />;
}

/// The project column: the row's controls and chips, then one line of context. Its parts that do
/// not read the busy flags are drawn apart, so a scan's start and end redraw only the buttons that
/// wait for it.
export function ProjectCell({ context }: { context: RowContext }) {
  const { project } = context;
  const { local, repo } = project;
  const name = shownName(project.name);
  const caption = projectCaption(project);
  const checkout = checkoutButton(name, project.checkoutBlocked, context.localActionsReady, context.busy || context.checkoutBusy);
  const openFolder = local ? localButton(context.localActionsReady, false, `Open ${shownLocation(local.rootLabel, local.folder)}`) : null;
  const request = useMemo(() => localRequest(project), [project]);
  const todoPending = sameLocalProject(context.todoLaunchProject, local);
  const { onManageResources } = context;
  const manageResources = useCallback(() => onManageResources(project), [onManageResources, project]);

  return (
    <div className="project-cell">
      <div className="project-line">
        <PinAndFavorite
          project={project}
          pinned={context.pinned}
          favorite={context.favorite}
          onTogglePinned={context.onTogglePinned}
          onToggleFavorite={context.onToggleFavorite}
        />
        {local && openFolder && (
          <RowIconButton
            title={openFolder.tooltip}
            label={`Open local folder for ${name}`}
            disabled={!openFolder.enabled}
            onClick={() => context.onOpenFolder({ rootId: local.rootId, folder: local.folder })}
          >
            <Icon drawing={FolderOpen} fontSize="small" color={openFolder.enabled ? "success" : "disabled"} />
          </RowIconButton>
        )}
        {local && <VscodeButton context={context} />}
        <AgentLaunchMenu
          projectName={name}
          local={request}
          agentTools={context.agentTools}
          sessions={context.agentSessions}
          busy={context.agentLaunchBusy}
          pending={context.agentLaunchPending}
          onLaunch={context.onLaunchAgent}
          tabIndex={-1}
        />
        <TodoMenu
          projectName={name}
          local={request}
          agentTools={context.agentTools}
          ready={context.localActionsReady}
          busy={context.busy || context.localMutationBusy || context.todoLaunchProject !== null}
          pending={todoPending}
          onOpen={context.onOpenTodo}
          tabIndex={-1}
        />
        <ResourcesMenu
          project={project}
          resources={context.metadata.resources}
          disabled={!context.metadataReady}
          manageDisabled={context.metadataReadOnly || context.metadataSaving}
          onOpen={context.onOpenExternal}
          onManage={manageResources}
          tabIndex={-1}
        />
        <GitActionsMenu
          project={project}
          ready={context.localActionsReady}
          initBusy={context.localMutationBusy}
          publishBusy={context.busy || context.localMutationBusy}
          localMode={context.localMode}
          onInitialize={context.onInitializeGit}
          onPublish={context.onPublish}
          tabIndex={-1}
        />
        {repo && project.status === "github-only" && (
          <RowIconButton
            title={checkout.tooltip}
            label={`Check out ${name}`}
            disabled={!checkout.enabled}
            onClick={() => context.onCheckout(repo.name)}
          >
            {context.checkoutPending ? <CircularProgress size={14} /> : <Icon drawing={CloudDownload} fontSize="small" color="info" />}
          </RowIconButton>
        )}
        <NameAndChips
          project={project}
          metadata={context.metadata}
          metadataStore={context.metadataStore}
          metadataFilters={context.metadataFilters}
          protection={context.protection}
          platform={context.agentTools?.platform}
          onFilterCategory={context.onFilterCategory}
          onFilterTag={context.onFilterTag}
          onOpenExternal={context.onOpenExternal}
        />
      </div>
      {caption && <ProjectCaption caption={caption} />}
    </div>
  );
}

const PinAndFavorite = memo(function PinAndFavorite({
  project,
  pinned,
  favorite,
  onTogglePinned,
  onToggleFavorite,
}: Pick<RowContext, "project" | "pinned" | "favorite" | "onTogglePinned" | "onToggleFavorite">) {
  const name = shownName(project.name);
  return (
    <>
      <RowIconButton title={pinned ? "Unpin project" : "Pin project to the top"} label={`${pinned ? "Unpin" : "Pin"} ${name}`} onClick={() => onTogglePinned(project)}>
        {pinned ? <Icon drawing={PushPin} fontSize="small" color="primary" /> : <Icon drawing={PushPinOutlined} fontSize="small" color="disabled" />}
      </RowIconButton>
      <RowIconButton
        title={favorite ? "Remove from favorites" : "Add to favorites"}
        label={`${favorite ? "Unfavorite" : "Favorite"} ${name}`}
        onClick={() => onToggleFavorite(project)}
      >
        {favorite ? <Icon drawing={Star} fontSize="small" color="warning" /> : <Icon drawing={StarBorder} fontSize="small" color="disabled" />}
      </RowIconButton>
    </>
  );
});

/// The name, then the protection, organization, status and repository chips.
const NameAndChips = memo(function NameAndChips({
  project,
  metadata,
  metadataStore,
  metadataFilters,
  protection,
  platform,
  onFilterCategory,
  onFilterTag,
  onOpenExternal,
}: Pick<RowContext, "project" | "metadata" | "metadataStore" | "metadataFilters" | "protection" | "onFilterCategory" | "onFilterTag" | "onOpenExternal"> & {
  platform: string | undefined;
}) {
  const { repo } = project;
  const name = shownName(project.name);
  const { additiveHint } = platformWording(platformFamily(platform));
  const chips = organizationChips(metadata, metadataStore, metadataFilters, additiveHint);
  const status = statusChips[project.status];
  return (
    <>
      <ProjectName name={name} url={repo?.url ?? null} onOpenExternal={onOpenExternal} />
      {protection && <Chip color="warning" icon={Shield} label="protected" tooltip={protectedChipTooltip(protection)} tooltipNames />}
      {/* Keyed, so a row drawn for another project never fades one category's fill into another's. */}
      {chips.category && <FilterChipButton key={chips.category.id} chip={chips.category} onToggle={onFilterCategory} />}
      {chips.tags.map((chip) => (
        <FilterChipButton key={chip.id} chip={chip} onToggle={onFilterTag} height={20} />
      ))}
      {chips.moreTags > 0 && <PlainChip label={`+${chips.moreTags}`} />}
      <PlainChip color={status.color} label={status.label} />
      {repo && <PlainChip color={repo.isPrivate ? "warning" : "success"} label={repo.isPrivate ? "private" : "public"} />}
      {repo?.isArchived && <PlainChip label="archived" />}
      {repo?.isFork && <PlainChip color="info" label="fork" />}
    </>
  );
});

/// The name, on one line and cut with an ellipsis where the column is narrower; then its tooltip,
/// and the link's description for the keyboard, give it whole.
function ProjectName({ name, url, onOpenExternal }: { name: string; url: string | null; onOpenExternal: (url: string) => void }) {
  const { anchorProps: anchor, tooltip } = useLazyTooltip(name, true, { whenCut: true });
  // The same element either way.
  const anchorProps = anchor as HTMLAttributes<HTMLElement> & { ref?: Ref<HTMLAnchorElement> };
  return (
    <>
      {url !== null ? (
        <ExternalLink {...anchorProps} href={url} tabIndex={-1} onOpen={onOpenExternal} noWrap className="project-name">
          {name}
        </ExternalLink>
      ) : (
        <Text {...anchorProps} noWrap className="project-name">
          {name}
        </Text>
      )}
      {tooltip}
    </>
  );
}

/// The second line, cut with an ellipsis where the column is narrower; its tooltip, on hover and
/// while its row holds the keyboard's focus, and the row's description give it whole.
function ProjectCaption({ caption }: { caption: string }) {
  const { anchorProps, tooltip } = useLazyTooltip(caption, true, { whenCut: true, heldBy: "tr" });
  return (
    <>
      <Text {...(anchorProps as HTMLAttributes<HTMLElement>)} variant="caption" color="text.secondary" noWrap component="div" className="project-caption">
        {caption}
      </Text>
      {tooltip}
    </>
  );
}

function VscodeButton({ context }: { context: RowContext }) {
  const local = context.project.local!;
  const request = { rootId: local.rootId, folder: local.folder };
  const state = vscodeButton(request, context.vscodeAvailable, context.localActionsReady, context.vscodeLaunchProject);
  return (
    <RowIconButton
      title={state.tooltip}
      label={`Open ${shownName(context.project.name)} in Visual Studio Code`}
      disabled={!state.enabled}
      className="row-icon vscode"
      onClick={() => context.onOpenInVscode(request)}
    >
      {state.spinning ? <CircularProgress size={14} /> : <Icon drawing={Code} fontSize="small" />}
    </RowIconButton>
  );
}
