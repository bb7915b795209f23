// The statistics view's cards: tiles, ring charts, bar lists and rankings.
import type { CSSProperties, HTMLAttributes, ReactElement, ReactNode } from "react";
import { alpha } from "@mui/material/styles";
import Box from "@mui/material/Box";
import Paper from "@mui/material/Paper";
import Stack from "@mui/material/Stack";
import Typography from "@mui/material/Typography";
import { formatCount } from "../shared/format";
import { LazyTooltip } from "../shared/LazyTooltip";
import { Text, type TextProps } from "../shared/controls";
import { sharePercent, type RankedProject, type StatSlice } from "./statistics";
import { shownName } from "../shared/shownName";

const NO_DATA = "No data available yet.";

/// A row as the toolkit's `Stack` lays it out (children spaced by margins), as a plain element with
/// the page's stylesheet: the cards repeat it per slice and per project.
export function StackRow({ spacing, alignItems, style, component = "div", children, ...rest }: TextProps & { spacing: number; alignItems: string }) {
  const Tag = component as "div";
  return (
    <Tag {...(rest as HTMLAttributes<HTMLDivElement>)} className="q-stack" style={{ ...style, "--q-gap": `${spacing * 8}px`, alignItems } as CSSProperties}>
      {children}
    </Tag>
  );
}

/// Text in a paragraph of its own, as the toolkit draws body and title variants.
const Paragraph = (props: TextProps) => <Text component="p" {...props} />;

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
      <StackRow spacing={1} alignItems="center" style={{ color: accent }}>
        {icon}
        <Text variant="caption" color="text.secondary">
          {label}
        </Text>
      </StackRow>
      <Paragraph color={accent} style={{ fontSize: 28, fontWeight: 700 }}>
        {value}
      </Paragraph>
      <Text variant="caption" color="text.secondary">
        {detail}
      </Text>
    </Paper>
  );
}

function CardFrame({ title, subtitle, children }: { title: string; subtitle: string; children: ReactNode }) {
  return (
    <Paper variant="outlined" component="section" aria-label={title} sx={{ p: 2, height: "100%" }}>
      <Text component="h6" variant="subtitle1" style={{ fontWeight: 600 }}>
        {title}
      </Text>
      <Text variant="caption" color="text.secondary">
        {subtitle}
      </Text>
      <div style={{ marginTop: 12 }}>{children}</div>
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
              <StackRow key={slice.id} spacing={1} alignItems="center">
                <div style={{ width: 10, height: 10, borderRadius: 4, backgroundColor: slice.color, flexShrink: 0 }} />
                <Paragraph variant="body2" style={{ flex: 1, minWidth: 0 }} noWrap>
                  {slice.label}
                </Paragraph>
                <Paragraph variant="body2" style={{ fontWeight: 700 }}>
                  {formatCount(slice.value)}
                </Paragraph>
                <Text variant="caption" color="text.secondary">
                  {sharePercent(slice.value, total)}%
                </Text>
              </StackRow>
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
              <StackRow spacing={1} alignItems="baseline">
                <LazyTooltip title={slice.label}>
                  <Paragraph variant="body2" noWrap style={{ flex: 1, minWidth: 0 }}>
                    {slice.label}
                  </Paragraph>
                </LazyTooltip>
                <Paragraph variant="body2" style={{ fontWeight: 700 }}>
                  {formatCount(slice.value)}
                </Paragraph>
                {denominator !== undefined && (
                  <Text variant="caption" color="text.secondary">
                    {sharePercent(slice.value, denominator)}%
                  </Text>
                )}
              </StackRow>
              {/* The toolkit's rounding of 4 is four times the theme's radius. */}
              <div style={{ height: 7, borderRadius: 32, backgroundColor: alpha(slice.color, 0.14), marginTop: 4 }}>
                {/* The track's own rounding and height. */}
                <div
                  data-testid="bar-fill"
                  style={{ height: "100%", borderRadius: "inherit", backgroundColor: slice.color, width: `${barWidthPercent(slice.value, largest)}%` }}
                />
              </div>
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
            <StackRow key={`${index}:${project.name}`} component="li" spacing={1.5} alignItems="center">
              <Paragraph variant="body2" color="text.secondary" style={{ width: 20 }}>
                {index + 1}
              </Paragraph>
              <div style={{ flex: 1, minWidth: 0 }}>
                <LazyTooltip title={shownName(project.name)}>
                  <Paragraph variant="body2" noWrap style={{ fontWeight: 700 }}>
                    {shownName(project.name)}
                  </Paragraph>
                </LazyTooltip>
                {project.detail && (
                  <Text variant="caption" color="text.secondary">
                    {project.detail}
                  </Text>
                )}
              </div>
              <Paragraph variant="body2">{formatValue(project.value)}</Paragraph>
            </StackRow>
          ))}
        </Stack>
      )}
    </CardFrame>
  );
}
