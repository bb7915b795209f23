import type { ProjectRow } from "./rows";
import { healthView } from "./cells";
import { Chip, Icon, Text } from "../shared/controls";
import { CallSplit } from "../shared/iconPaths";
import { LazyTooltip } from "../shared/LazyTooltip";
import { shownMessage } from "../shared/shownName";

/// Git health of a local Git project: branch marker and chips.
export function HealthCell({ project }: { project: ProjectRow }) {
  const view = healthView(project);
  if (view.kind === "none") return null;
  if (view.kind === "unavailable")
    return (
      <Text variant="caption" color="text.secondary">
        unavailable
      </Text>
    );
  if (view.kind === "error") return <Chip color="error" label="Git error" tooltip={shownMessage(view.message)} tooltipNames />;
  return (
    <div className="health">
      {/* The branch is cut at 100 px: its tooltip, and its row's focus, give it whole then. */}
      <LazyTooltip title={view.branchTooltip} whole={view.branch} heldBy="tr">
        <div className="health-branch">
          <Icon drawing={CallSplit} color={view.detached ? "error" : "inherit"} htmlColor={view.detached ? undefined : "#8b949e"} className="health-branch-icon" />
          <Text variant="caption" noWrap className="health-branch-name">
            {view.branch}
          </Text>
        </div>
      </LazyTooltip>
      {view.chips.map((chip) => (
        <Chip
          key={chip.label}
          color={chip.color === "default" ? undefined : chip.color}
          label={chip.label}
          className="health-chip"
          tooltip={chip.tooltip}
          tooltipNames
        />
      ))}
    </div>
  );
}
