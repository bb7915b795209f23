// The summary strip at the top of the projects view, over every row whatever the filters.
import { memo, useMemo } from "react";
import Box from "@mui/material/Box";
import Paper from "@mui/material/Paper";
import Stack from "@mui/material/Stack";
import Typography from "@mui/material/Typography";
import type { ProjectRow } from "../projects/rows";
import { formatBytes, formatCount } from "../shared/format";
import { LazyTooltip } from "../shared/LazyTooltip";
import { Text } from "../shared/controls";
import { accentSurface, StackRow } from "./cards";
import { languageSegments, sharePercent, stripCounts } from "./statistics";

/// Drawn again only when its own text or colour changes: a rescan moves a few counts of the strip.
export const StatTile = memo(function StatTile({ label, value, accent }: { label: string; value: string; accent?: string }) {
  return (
    <Paper
      variant="outlined"
      role="group"
      aria-label={label}
      sx={{ px: 1.5, py: 1, ...(accent && accentSurface(accent, 0.09, 0.12, 66)) }}
    >
      <Text variant="caption" color="text.secondary">
        {label}
      </Text>
      <Text component="p" color={accent ?? "text.primary"} style={{ fontSize: 24, fontWeight: 650 }}>
        {value}
      </Text>
    </Paper>
  );
});

const SEGMENT_SX = { flexBasis: 0, minWidth: 3 } as const;

export function LanguageBar({ projects }: { projects: ProjectRow[] }) {
  const segments = useMemo(() => languageSegments(projects), [projects]);
  if (projects.length === 0) return null;
  return (
    <Box sx={{ gridColumn: "1 / -1", minWidth: 0 }}>
      <Typography variant="caption" color="text.secondary">
        Primary language across {formatCount(projects.length)} projects
      </Typography>
      <Stack direction="row" sx={{ height: 12, gap: "2px", borderRadius: 6, overflow: "hidden", my: 0.5 }}>
        {segments.map((segment) => (
          <LazyTooltip
            key={segment.name}
            title={`${segment.name} — ${formatCount(segment.count)} projects (${sharePercent(segment.count, projects.length)}%)`}
          >
            {/* The tooltip names the segment, which only an image may carry. Its share and colour go
                inline: as classes, every new count would add a rule to the page's styles for good. */}
            <Box role="img" sx={SEGMENT_SX} style={{ flexGrow: segment.count, backgroundColor: segment.color }} />
          </LazyTooltip>
        ))}
      </Stack>
      <Stack direction="row" sx={{ flexWrap: "wrap", columnGap: 2, rowGap: 0.5 }}>
        {segments.map((segment) => (
          <StackRow key={segment.name} spacing={0.75} alignItems="center" style={{ minWidth: 0, maxWidth: "100%" }}>
            <div style={{ width: 9, height: 9, borderRadius: 4, backgroundColor: segment.color, flexShrink: 0 }} />
            <Text variant="caption" noWrap style={{ minWidth: 0 }}>
              {segment.name}
            </Text>
            <Text variant="caption" color="text.secondary">
              {formatCount(segment.count)}
            </Text>
          </StackRow>
        ))}
      </Stack>
    </Box>
  );
}

export function ProjectStatsStrip({ projects }: { projects: ProjectRow[] }) {
  const counts = useMemo(() => stripCounts(projects), [projects]);
  if (projects.length === 0) return null;
  const tiles: { label: string; value: string; accent: string }[] = [
    { label: "Projects", value: formatCount(counts.projects), accent: "#3987e5" },
    { label: "Local", value: formatCount(counts.local), accent: "#199e70" },
    { label: "GitHub", value: formatCount(counts.github), accent: "#9085e9" },
    { label: "Needs attention", value: formatCount(counts.needsAttention), accent: counts.needsAttention > 0 ? "#c98500" : "#199e70" },
    { label: "Private", value: formatCount(counts.privateRepos), accent: "#9085e9" },
    { label: "Public", value: formatCount(counts.publicRepos), accent: "#3987e5" },
    { label: "Archived", value: formatCount(counts.archived), accent: "#6e7681" },
    { label: "Forks", value: formatCount(counts.forks), accent: "#d95926" },
    { label: "Total footprint", value: `${counts.footprintIncomplete ? "~" : ""}${formatBytes(counts.footprintBytes)}`, accent: "#3987e5" },
    { label: "Stars earned", value: formatCount(counts.stars), accent: "#c98500" },
  ];
  return (
    // As wide as the statistics view's tiles: the longest size ("1023.9 MB" at 24 px) stays on one
    // line, and the ten tiles still share one line on a wide window.
    <Box sx={{ display: "grid", gap: 1.5, gridTemplateColumns: "repeat(auto-fit, minmax(170px, 1fr))" }}>
      {tiles.map((tile) => (
        <StatTile key={tile.label} {...tile} />
      ))}
      <LanguageBar projects={projects} />
    </Box>
  );
}
