// The statistics view's cards: tiles, ring charts, bar lists and rankings.
// Plain elements with the classes of the view's stylesheet (statisticsSheet.ts) and of the page's
// controls: the view draws them by the hundred each time it opens.
import type { CSSProperties, HTMLAttributes, ReactElement, ReactNode } from "react";
import { alpha } from "@mui/material/styles";
import { formatCount } from "../shared/format";
import { LazyTooltip } from "../shared/LazyTooltip";
import { Text, type TextProps } from "../shared/controls";
import { sharePercent, type RankedProject, type StatSlice } from "./statistics";
import { shownName } from "../shared/shownName";
import { accentLook } from "./statisticsSheet";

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

/// A row of the view spaced as `StackRow` spaces it, by the classes of the view's stylesheet, so
/// the hundreds of rows share their style rather than each carrying its own.
export function Row({ gap, align, component: Tag = "div", className, children }: { gap: 8 | 12 | 20; align: "center" | "baseline"; component?: "div" | "li"; className?: string; children: ReactNode }) {
  return <Tag className={`qs-row qs-gap-${gap} qs-${align}${className ? ` ${className}` : ""}`}>{children}</Tag>;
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
    <div className="q-panel qs-tile" aria-label={label} style={accentLook(accent, 0.07, 0.14, 68) as CSSProperties}>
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
    </div>
  );
}

function CardFrame({ title, subtitle, children }: { title: string; subtitle: string; children: ReactNode }) {
  return (
    <section className="q-panel qs-card" aria-label={title}>
      <Text component="h6" variant="subtitle1" className="qs-card-title">
        {title}
      </Text>
      <Text variant="caption" color="text.secondary">
        {subtitle}
      </Text>
      <div className="qs-card-body">{children}</div>
    </section>
  );
}

const NoData = ({ children = NO_DATA }: { children?: string }) => (
  <Paragraph variant="body2" color="text.secondary">
    {children}
  </Paragraph>
);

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
        <NoData />
      ) : (
        <Row gap={20} align="center">
          <div
            role="img"
            aria-label={`${title}: ${slices.map((slice) => `${slice.label} ${formatCount(slice.value)}`).join(", ")}`}
            className="qs-ring"
            style={{ background: donutGradient(slices) }}
          >
            <div className="qs-disc">
              <Paragraph style={{ fontSize: 24, fontWeight: 700, lineHeight: 1 }}>{formatCount(total)}</Paragraph>
              <Text variant="caption" color="text.secondary">
                total
              </Text>
            </div>
          </div>
          <div className="qs-col-6 qs-legend">
            {slices.map((slice) => (
              <Row key={slice.id} gap={8} align="center">
                <div className="qs-swatch" style={{ backgroundColor: slice.color }} />
                <Paragraph variant="body2" className="qs-grow" noWrap>
                  {slice.label}
                </Paragraph>
                <Paragraph variant="body2" className="qs-bold">
                  {formatCount(slice.value)}
                </Paragraph>
                <Text variant="caption" color="text.secondary">
                  {sharePercent(slice.value, total)}%
                </Text>
              </Row>
            ))}
          </div>
        </Row>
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
        <NoData />
      ) : (
        <div className="qs-col-10">
          {slices.map((slice) => (
            <div key={slice.id} data-slice={slice.id}>
              <Row gap={8} align="baseline">
                <LazyTooltip title={slice.label}>
                  <Paragraph variant="body2" noWrap className="qs-grow">
                    {slice.label}
                  </Paragraph>
                </LazyTooltip>
                <Paragraph variant="body2" className="qs-bold">
                  {formatCount(slice.value)}
                </Paragraph>
                {denominator !== undefined && (
                  <Text variant="caption" color="text.secondary">
                    {sharePercent(slice.value, denominator)}%
                  </Text>
                )}
              </Row>
              <div className="qs-track" style={{ backgroundColor: alpha(slice.color, 0.14) }}>
                <div data-testid="bar-fill" className="qs-fill" style={{ backgroundColor: slice.color, width: `${barWidthPercent(slice.value, largest)}%` }} />
              </div>
            </div>
          ))}
        </div>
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
        <NoData>No ranked projects yet.</NoData>
      ) : (
        <ol className="qs-ranking qs-col-8">
          {projects.map((project, index) => (
            <Row key={`${index}:${project.name}`} component="li" gap={12} align="center">
              <Paragraph variant="body2" color="text.secondary" className="qs-rank">
                {index + 1}
              </Paragraph>
              <div className="qs-grow">
                <LazyTooltip title={shownName(project.name)}>
                  <Paragraph variant="body2" noWrap className="qs-bold">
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
            </Row>
          ))}
        </ol>
      )}
    </CardFrame>
  );
}
