// The statistics view's cards: tiles, ring charts, bar lists and rankings.
import type { ReactElement, ReactNode } from "react";
import { alpha } from "@mui/material/styles";
import Box from "@mui/material/Box";
import Paper from "@mui/material/Paper";
import Stack from "@mui/material/Stack";
import Typography from "@mui/material/Typography";
import { formatCount } from "../shared/format";
import { LazyTooltip } from "../shared/LazyTooltip";
import { Lite } from "../shared/lite";
import { sharePercent, type RankedProject, type StatSlice } from "./statistics";

const NO_DATA = "No data available yet.";

/// A stack's row as a box, which `<Lite>` can draw: the same rules as the toolkit's `Stack`
/// (children spaced by margins), for the rows repeated per slice and per project.
export function rowSx(spacing: number, alignItems: string, more?: Record<string, unknown>) {
  return {
    display: "flex",
    flexDirection: "row",
    "& > :not(style):not(style)": { margin: 0 },
    "& > :not(style) ~ :not(style)": { marginLeft: spacing },
    alignItems,
    ...more,
  };
}

/// Typography drawn by `<Lite>`: the cards repeat it by the hundred.
export function Text(props: { children: ReactNode; variant?: "body2" | "caption" | "subtitle1"; color?: string; noWrap?: boolean; sx?: Record<string, unknown> }) {
  return (
    <Lite>
      <Typography {...props} />
    </Lite>
  );
}

/// A tile tinted by its accent: a faint border, a fill with a diagonal glow, a bar along the top.
export function accentSurface(accent: string, fill: number, glow: number, fadeAt: number) {
  return {
    position: "relative",
    overflow: "hidden",
    borderColor: alpha(accent, 0.28),
    backgroundColor: alpha(accent, fill),
    backgroundImage: `linear-gradient(145deg, ${alpha(accent, glow)}, transparent ${fadeAt}%)`,
    "&::before": { content: '""', position: "absolute", inset: "0 0 auto 0", height: 2, backgroundColor: accent },
  } as const;
}

export interface StatisticsTileProps {
  label: string;
  value: string;
  detail: string;
  accent: string;
  icon: ReactElement;
}

export function StatisticsTile({ label, value, detail, accent, icon }: StatisticsTileProps) {
  return (
    <Paper
      variant="outlined"
      aria-label={label}
      sx={{ p: 2, ...accentSurface(accent, 0.07, 0.14, 68) }}
    >
      <Lite>
        <Box sx={rowSx(1, "center", { color: accent })}>
          <Lite>{icon}</Lite>
          <Text variant="caption" color="text.secondary">
            {label}
          </Text>
        </Box>
      </Lite>
      <Text sx={{ fontSize: 28, fontWeight: 700, color: accent }}>{value}</Text>
      <Text variant="caption" color="text.secondary">
        {detail}
      </Text>
    </Paper>
  );
}

function CardFrame({ title, subtitle, children }: { title: string; subtitle: string; children: ReactNode }) {
  return (
    <Paper variant="outlined" component="section" aria-label={title} sx={{ p: 2, height: "100%" }}>
      <Text variant="subtitle1" sx={{ fontWeight: 600 }}>
        {title}
      </Text>
      <Text variant="caption" color="text.secondary">
        {subtitle}
      </Text>
      <Lite>
        <Box sx={{ mt: 1.5 }}>{children}</Box>
      </Lite>
    </Paper>
  );
}

/// Each slice in order covers its share of the ring, starting at 0.
export function donutGradient(slices: readonly StatSlice[]): string {
  const total = slices.reduce((sum, slice) => sum + slice.value, 0);
  let start = 0;
  const stops = slices.map((slice) => {
    const end = start + (slice.value / total) * 100;
    const stop = `${slice.color} ${start}% ${end}%`;
    start = end;
    return stop;
  });
  return `conic-gradient(${stops.join(", ")})`;
}

export function DonutCard({ title, subtitle, slices }: { title: string; subtitle: string; slices: StatSlice[] }) {
  const total = slices.reduce((sum, slice) => sum + slice.value, 0);
  return (
    <CardFrame title={title} subtitle={subtitle}>
      {total === 0 ? (
        <Typography variant="body2" color="text.secondary">
          {NO_DATA}
        </Typography>
      ) : (
        <Stack direction="row" spacing={2.5} sx={{ alignItems: "center" }}>
          <Box
            role="img"
            aria-label={`${title}: ${slices.map((slice) => `${slice.label} ${formatCount(slice.value)}`).join(", ")}`}
            sx={{
              width: 144,
              height: 144,
              flexShrink: 0,
              borderRadius: "50%",
              background: donutGradient(slices),
              display: "grid",
              placeItems: "center",
            }}
          >
            <Box
              sx={{
                width: 88,
                height: 88,
                borderRadius: "50%",
                bgcolor: "background.paper",
                display: "grid",
                placeContent: "center",
                textAlign: "center",
              }}
            >
              <Typography sx={{ fontSize: 24, fontWeight: 700, lineHeight: 1 }}>{formatCount(total)}</Typography>
              <Typography variant="caption" color="text.secondary">
                total
              </Typography>
            </Box>
          </Box>
          <Stack spacing={0.75} sx={{ minWidth: 0, flex: 1 }}>
            {slices.map((slice) => (
              <Lite key={slice.id}>
                <Box sx={rowSx(1, "center")}>
                  <Lite>
                    <Box sx={{ width: 10, height: 10, borderRadius: 0.5, bgcolor: slice.color, flexShrink: 0 }} />
                  </Lite>
                  <Text variant="body2" sx={{ flex: 1 }} noWrap>
                    {slice.label}
                  </Text>
                  <Text variant="body2" sx={{ fontWeight: 700 }}>
                    {formatCount(slice.value)}
                  </Text>
                  <Text variant="caption" color="text.secondary">
                    {sharePercent(slice.value, total)}%
                  </Text>
                </Box>
              </Lite>
            ))}
          </Stack>
        </Stack>
      )}
    </CardFrame>
  );
}

/// How wide a bar's fill is drawn: never below a 3 % sliver.
export function barWidthPercent(value: number, largest: number): number {
  return Math.max(3, (value / Math.max(largest, 1)) * 100);
}

export interface BarListCardProps {
  title: string;
  subtitle: string;
  slices: StatSlice[];
  denominator?: number;
}

export function BarListCard({ title, subtitle, slices, denominator }: BarListCardProps) {
  const largest = Math.max(1, ...slices.map((slice) => slice.value));
  return (
    <CardFrame title={title} subtitle={subtitle}>
      {slices.length === 0 ? (
        <Typography variant="body2" color="text.secondary">
          {NO_DATA}
        </Typography>
      ) : (
        <Stack spacing={1.25}>
          {slices.map((slice) => (
            // Plain elements where the toolkit's box would add no rule.
            <div key={slice.id} data-slice={slice.id}>
              <Lite>
                <Box sx={rowSx(1, "baseline")}>
                  <LazyTooltip title={slice.label}>
                    <Lite>
                      <Typography variant="body2" noWrap sx={{ flex: 1, minWidth: 0 }}>
                        {slice.label}
                      </Typography>
                    </Lite>
                  </LazyTooltip>
                  <Text variant="body2" sx={{ fontWeight: 700 }}>
                    {formatCount(slice.value)}
                  </Text>
                  {denominator !== undefined && (
                    <Text variant="caption" color="text.secondary">
                      {sharePercent(slice.value, denominator)}%
                    </Text>
                  )}
                </Box>
              </Lite>
              <Lite>
                <Box sx={{ height: 7, borderRadius: 4, bgcolor: alpha(slice.color, 0.14), mt: 0.5 }}>
                  {/* The track's own rounding and height. */}
                  <div
                    data-testid="bar-fill"
                    style={{ height: "100%", borderRadius: "inherit", backgroundColor: slice.color, width: `${barWidthPercent(slice.value, largest)}%` }}
                  />
                </Box>
              </Lite>
            </div>
          ))}
        </Stack>
      )}
    </CardFrame>
  );
}

export interface RankingCardProps {
  title: string;
  subtitle: string;
  projects: RankedProject[];
  formatValue(value: number): string;
}

export function RankingCard({ title, subtitle, projects, formatValue }: RankingCardProps) {
  return (
    <CardFrame title={title} subtitle={subtitle}>
      {projects.length === 0 ? (
        <Typography variant="body2" color="text.secondary">
          No ranked projects yet.
        </Typography>
      ) : (
        <Stack component="ol" spacing={1} sx={{ listStyle: "none", p: 0, m: 0 }}>
          {projects.map((project, index) => (
            <Lite key={`${index}:${project.name}`}>
              <Box component="li" sx={rowSx(1.5, "center")}>
                <Text variant="body2" color="text.secondary" sx={{ width: 20 }}>
                  {index + 1}
                </Text>
                <Lite>
                  <Box sx={{ flex: 1, minWidth: 0 }}>
                    <LazyTooltip title={project.name}>
                      <Lite>
                        <Typography variant="body2" noWrap sx={{ fontWeight: 700 }}>
                          {project.name}
                        </Typography>
                      </Lite>
                    </LazyTooltip>
                    {project.detail && (
                      <Text variant="caption" color="text.secondary">
                        {project.detail}
                      </Text>
                    )}
                  </Box>
                </Lite>
                <Text variant="body2">{formatValue(project.value)}</Text>
              </Box>
            </Lite>
          ))}
        </Stack>
      )}
    </CardFrame>
  );
}
