// The statistics view: headline tiles, distributions and rankings over the whole portfolio.
import { useMemo, type ReactNode } from "react";
import { styled } from "@mui/material/styles";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import CircularProgress from "@mui/material/CircularProgress";
import Typography from "@mui/material/Typography";
import ArrowBackIcon from "@mui/icons-material/ArrowBack";
import CloudIcon from "@mui/icons-material/Cloud";
import DoneIcon from "@mui/icons-material/Done";
import FavoriteIcon from "@mui/icons-material/Favorite";
import FolderIcon from "@mui/icons-material/Folder";
import GitHubIcon from "@mui/icons-material/GitHub";
import InsightsIcon from "@mui/icons-material/Insights";
import LinkIcon from "@mui/icons-material/Link";
import RefreshIcon from "@mui/icons-material/Refresh";
import ShieldIcon from "@mui/icons-material/Shield";
import StarIcon from "@mui/icons-material/Star";
import StorageIcon from "@mui/icons-material/Storage";
import WarningAmberIcon from "@mui/icons-material/WarningAmber";
import type { ProjectRow } from "../projects/rows";
import type { MetadataStore, ProjectCatalog } from "../shell/records";
import { formatBytes, formatCount, relativeTime } from "../shared/format";
import { TitleBlock } from "../shared/TitleBlock";
import { BarListCard, DonutCard, RankingCard, StackRow, StatisticsTile, type StatisticsTileProps } from "./cards";
import { computeStatistics, countRecentActivity, sharePercent, type PortfolioStatistics } from "./statistics";
import { lastResult } from "../shared/lastResult";
import { Unavailable } from "../shared/LazyTooltip";
import { REFRESH_RUNNING_REASON } from "../shared/unavailable";
import { statisticsSheet } from "./statisticsSheet";

export interface StatisticsViewProps {
  projects: ProjectRow[];
  login: string;
  metadataStore: MetadataStore;
  catalog: ProjectCatalog;
  favoriteIds: ReadonlySet<string>;
  pinnedIds: ReadonlySet<string>;
  /// Repositories refreshing, a scan running, or the organization, a link or a protection saving.
  refreshing: boolean;
  onBack(): void;
  onRefresh(): void;
}

export function statisticsTiles(stats: PortfolioStatistics): StatisticsTileProps[] {
  const total = stats.totalProjects;
  const attention = stats.needsAttention > 0;
  return [
    { label: "Projects", value: formatCount(total), detail: `${formatCount(stats.matchedProjects)} available locally and on GitHub`, accent: "#3987e5", icon: <InsightsIcon fontSize="small" /> },
    { label: "Local coverage", value: `${sharePercent(stats.localProjects, total)}%`, detail: `${formatCount(stats.localProjects)} local folders`, accent: "#199e70", icon: <FolderIcon fontSize="small" /> },
    { label: "GitHub coverage", value: `${sharePercent(stats.githubProjects, total)}%`, detail: `${formatCount(stats.githubProjects)} repositories`, accent: "#9085e9", icon: <GitHubIcon fontSize="small" /> },
    { label: "Total footprint", value: `${stats.footprintIncomplete ? "~" : ""}${formatBytes(stats.totalFootprintBytes)}`, detail: "GitHub size or bounded local scan", accent: "#2fb8ac", icon: <StorageIcon fontSize="small" /> },
    { label: "Stars earned", value: formatCount(stats.stars), detail: "Across visible GitHub repositories", accent: "#c98500", icon: <StarIcon fontSize="small" /> },
    {
      label: "Needs attention",
      value: formatCount(stats.needsAttention),
      detail: `${sharePercent(stats.needsAttention, total)}% need Git or remote setup`,
      accent: attention ? "#e66767" : "#199e70",
      icon: attention ? <WarningAmberIcon fontSize="small" /> : <DoneIcon fontSize="small" />,
    },
    { label: "Favorites & pins", value: `${formatCount(stats.favorites)} / ${formatCount(stats.pinned)}`, detail: "Favorites / pinned projects", accent: "#db61a2", icon: <FavoriteIcon fontSize="small" /> },
    { label: "Protected", value: formatCount(stats.protectedProjects), detail: "Guarded from destructive actions", accent: "#d95926", icon: <ShieldIcon fontSize="small" /> },
    { label: "Recent activity", value: formatCount(stats.recentActivity), detail: "Completed actions in the last 30 days", accent: "#79c0ff", icon: <CloudIcon fontSize="small" /> },
    { label: "Project resources", value: formatCount(stats.resourceCount), detail: `${formatCount(stats.resourceProjects)} projects with saved links`, accent: "#2fb8ac", icon: <LinkIcon fontSize="small" /> },
  ];
}

function Heading({ title, text }: { title: string; text: string }) {
  return <TitleBlock title={title} text={text} sx={{ mt: 1 }} />;
}

/// A grid of cards; `columns` names its columns by window size (statisticsSheet.ts).
function Grid({ columns, children }: { columns: string; children: ReactNode }) {
  return <div className={`qs-grid ${columns}`}>{children}</div>;
}

/// The view's scrolling root, which holds the stylesheet of everything in it.
const Root = styled("div")(({ theme }) => statisticsSheet(theme));

// Remembered across mounts, so a return to the view over unchanged data computes nothing again;
// only the part that reads the clock is counted afresh.
const portfolioStatistics = lastResult(computeStatistics, (previous, next) => previous.slice(0, 6).every((value, index) => value === next[index]));

export function StatisticsView(props: StatisticsViewProps) {
  const { projects, metadataStore, catalog, login, favoriteIds, pinnedIds } = props;
  // The clock for "Recent activity" is read when the inputs change, not on every render.
  const stats = useMemo(() => {
    const now = Date.now();
    const computed = portfolioStatistics(projects, metadataStore, catalog, login, favoriteIds, pinnedIds, now);
    return { ...computed, recentActivity: countRecentActivity(catalog, now) };
  }, [projects, metadataStore, catalog, login, favoriteIds, pinnedIds]);
  const total = stats.totalProjects;

  return (
    <Root>
        <div className="qs-page">
          <div className="qs-header">
            <Button startIcon={<ArrowBackIcon />} onClick={props.onBack}>
              Projects
            </Button>
            <div className="qs-title">
              <StackRow spacing={1} alignItems="center">
                <InsightsIcon color="primary" />
                <Typography variant="h5" component="h1">
                  Statistics
                </Typography>
                <Chip variant="outlined" color="primary" size="small" label="Live portfolio view" />
              </StackRow>
              <Typography variant="body2" color="text.secondary">
                Project footprint, health, organization, GitHub reach, and completed activity.
              </Typography>
            </div>
            <Unavailable reason={props.refreshing ? REFRESH_RUNNING_REASON : null}>
              <Button variant="outlined" startIcon={props.refreshing ? <CircularProgress size={16} /> : <RefreshIcon />} onClick={props.onRefresh}>
                Refresh data
              </Button>
            </Unavailable>
          </div>

          {total === 0 ? (
            <div className="q-panel qs-empty">
              <InsightsIcon color="disabled" sx={{ fontSize: 56 }} />
              <Typography variant="h6">No project statistics yet</Typography>
              <Typography variant="body2" color="text.secondary">
                Add a workspace or connect GitHub, then refresh the project inventory.
              </Typography>
            </div>
          ) : (
            <>
              <Grid columns="qs-tiles">
                {statisticsTiles(stats).map((tile) => (
                  <StatisticsTile key={tile.label} {...tile} />
                ))}
              </Grid>
              <Grid columns="qs-lg-3">
                <DonutCard title="Project availability" subtitle="Where each project currently lives." slices={stats.status} />
                <DonutCard title="GitHub visibility" subtitle="Private and public repository mix." slices={stats.visibility} />
                <DonutCard
                  title="Matching provenance"
                  subtitle="How local folders connect to GitHub repositories."
                  slices={stats.matching}
                />
              </Grid>
              <Grid columns="qs-lg-2">
                <div className="qs-col-16">
                  <BarListCard title="Languages" subtitle="Primary language across the unified inventory." slices={stats.languages} denominator={total} />
                  <BarListCard title="Workspace distribution" subtitle="Local projects by monitored root." slices={stats.workspaces} denominator={stats.localProjects} />
                </div>
                <div className="qs-col-16">
                  <BarListCard
                    title="Git health signals"
                    subtitle="Signals can overlap when a repository has multiple conditions."
                    slices={stats.gitSignals}
                    denominator={stats.localProjects}
                  />
                  <BarListCard title="Metadata coverage" subtitle="How completely the portfolio has been organized." slices={stats.metadataCoverage} denominator={total} />
                </div>
              </Grid>

              <Heading title="Operational resources" text="Saved websites, service dashboards, domains, and supporting systems by explicit source." />
              <Grid columns="qs-md-2">
                <BarListCard title="Resource types" subtitle="What the saved links represent." slices={stats.resourceKinds} denominator={stats.resourceCount} />
                <BarListCard title="Providers" subtitle="Providers entered or retained from evidence." slices={stats.resourceProviders} denominator={stats.resourceCount} />
                <BarListCard title="Environments" subtitle="Production, staging, and development coverage." slices={stats.resourceEnvironments} denominator={stats.resourceCount} />
                <BarListCard
                  title="Resource provenance"
                  subtitle="Manual entries and accepted evidence-based suggestions."
                  slices={stats.resourceSources}
                  denominator={stats.resourceCount}
                />
              </Grid>

              <Heading title="Portfolio organization" text="Categories, roles, priority, tags, and strategic pillars across all projects." />
              <Grid columns="qs-md-2 qs-lg-3">
                <BarListCard title="Categories" subtitle="Primary project categories." slices={stats.categories} denominator={total} />
                <BarListCard title="Portfolio roles" subtitle="Assigned role distribution." slices={stats.roles} denominator={total} />
                <BarListCard title="Priorities" subtitle="Priority 1–5 assignment." slices={stats.priorities} denominator={total} />
                <BarListCard title="Top tags" subtitle="Tags can appear on multiple projects." slices={stats.tags} />
                <BarListCard title="Strategic pillars" subtitle="Pillars can span multiple projects." slices={stats.pillars} />
                <BarListCard title="Completed actions" subtitle="Informational activity history by action." slices={stats.activityActions} />
              </Grid>

              <Heading title="Project rankings" text="Largest projects, repository reach, and latest GitHub activity." />
              <Grid columns="qs-lg-3">
                <RankingCard title="Largest footprint" subtitle="GitHub size or local bounded scan." projects={stats.largestProjects} formatValue={formatBytes} />
                <RankingCard
                  title="Most starred"
                  subtitle="Repositories with visible stars."
                  projects={stats.mostStarred}
                  formatValue={(value) => `${formatCount(value)} ★`}
                />
                <RankingCard
                  title="Recently pushed"
                  subtitle="Latest GitHub push timestamps."
                  projects={stats.recentlyPushed}
                  formatValue={(value) => relativeTime(new Date(value).toISOString())}
                />
              </Grid>
            </>
          )}
        </div>
    </Root>
  );
}
