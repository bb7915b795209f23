import { useMemo } from "react";
import { Icon, Text, ToggleGroup, type ToggleItem } from "../shared/controls";
import { Build, Category, CloudUpload, Edit, Error as ErrorDrawing, LinkOff, SyncProblem, type IconDrawing } from "../shared/iconPaths";
import type { ProjectMetadata } from "../shell/records";
import type { ProjectRow } from "./rows";
import { countQueues, type QueueCounts, type WorkQueue } from "./tableModel";

type Queue = Exclude<WorkQueue, "all">;

const QUEUES: { queue: Queue; count: keyof QueueCounts; label: string; tooltip: string; icon: IconDrawing }[] = [
  { queue: "setup", count: "setup", label: "Needs setup", tooltip: "No Git, no origin, or an unborn repository", icon: Build },
  { queue: "dirty", count: "dirty", label: "Dirty", tooltip: "Working tree contains modified or untracked files", icon: Edit },
  { queue: "ahead", count: "ahead", label: "Unpushed", tooltip: "Local branch is ahead of its configured upstream", icon: CloudUpload },
  { queue: "behind", count: "behind", label: "Behind", tooltip: "Local branch is behind its locally cached upstream reference", icon: SyncProblem },
  { queue: "no-upstream", count: "noUpstream", label: "No upstream", tooltip: "An origin exists, but the current branch has no configured upstream", icon: LinkOff },
  { queue: "git-problem", count: "gitProblem", label: "Git problems", tooltip: "Detached HEAD or Git status inspection failure", icon: ErrorDrawing },
  { queue: "uncategorized", count: "uncategorized", label: "Uncategorized", tooltip: "Projects without a primary portfolio category", icon: Category },
];

const SECTION_STYLE = { padding: "8px 12px", display: "flex", alignItems: "center", gap: 12, flexWrap: "wrap" } as const;
const UNSEEN_SECTION_STYLE = { ...SECTION_STYLE, visibility: "hidden" } as const;
const TITLE_STYLE = { fontSize: 13 } as const;
const COUNT_STYLE = { fontWeight: 700 } as const;

/// The work queues over all rows; choosing one filters the table, choosing it again clears it.
/// Drawn with the page's own controls. `unseen`, it keeps its room but shows nothing and cannot be
/// reached.
export function ActionCenter({
  projects,
  metadataByProjectId,
  value,
  onChange,
  unseen = false,
}: {
  projects: ProjectRow[];
  metadataByProjectId: ReadonlyMap<string, ProjectMetadata>;
  value: WorkQueue;
  onChange: (queue: WorkQueue) => void;
  unseen?: boolean;
}) {
  const counts = useMemo(() => countQueues(projects, metadataByProjectId), [projects, metadataByProjectId]);
  const items = useMemo<ToggleItem<Queue>[]>(
    () =>
      QUEUES.map(({ queue, count, label, tooltip, icon }) => {
        const n = counts[count];
        return {
          value: queue,
          tooltip,
          disabled: n === 0 && value !== queue,
          content: (
            <>
              <Icon drawing={icon} fontSize="small" />
              {label}
              <span style={COUNT_STYLE}>{n}</span>
            </>
          ),
        };
      }),
    [counts, value],
  );
  return (
    <section aria-label="Action Center" className="q-panel" style={unseen ? UNSEEN_SECTION_STYLE : SECTION_STYLE}>
      <Text variant="subtitle1" component="h2" style={TITLE_STYLE}>
        Action Center
      </Text>
      <ToggleGroup items={items} value={value === "all" ? null : value} onChange={(next) => onChange(next ?? "all")} />
      {value !== "all" && (
        <Text variant="caption" color="text.secondary">
          Click the selected queue again to clear it.
        </Text>
      )}
    </section>
  );
}
