import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { emptyMetadataStore } from "../organization/metadata";
import { projectRow, repo, scanEntry } from "../projects/fixtures";
import { emptyCatalog } from "../projects/rows";
import { BarListCard, DonutCard } from "./cards";
import { LanguageBar, ProjectStatsStrip } from "./ProjectStatsStrip";
import { StatisticsView, statisticsTiles, type StatisticsViewProps } from "./StatisticsView";
import { computeStatistics } from "./statistics";
import { disabledReason } from "../shared/testing";

afterEach(cleanup);

const rows = [
  projectRow({ id: "github:site", name: "site", status: "github-only", repo: repo("site", { isPrivate: true, diskUsage: 4, stargazerCount: 3, language: "Go" }) }),
  projectRow({ id: "local:main:tool", name: "tool", status: "no-git", local: scanEntry("tool", { isGit: false, sourceSizeBytes: 1024, sizeIncomplete: true }) }),
];

function view(overrides: Partial<StatisticsViewProps> = {}) {
  const props: StatisticsViewProps = {
    projects: rows,
    login: "octo",
    metadataStore: emptyMetadataStore,
    catalog: { ...emptyCatalog, activity: [{ id: "1", timestamp: Math.floor(Date.now() / 1000) - 60, action: "publish", target: "x", outcome: "success", message: null }] },
    favoriteIds: new Set(["github:site"]),
    pinnedIds: new Set(),
    refreshing: false,
    onBack: vi.fn(),
    onRefresh: vi.fn(),
    ...overrides,
  };
  render(<StatisticsView {...props} />);
  return props;
}

const tile = (label: string) => within(screen.getByLabelText(label, { selector: ".qs-tile" }));

// The whole view renders some thirty cards; on a loaded machine that can take a while.
const WHOLE_VIEW = { timeout: 90_000 };

describe("StatisticsView", () => {
  it("shows the headline tiles and the rings", WHOLE_VIEW, () => {
    const props = view();
    expect(tile("Local coverage").getByText("50%")).toBeTruthy();
    expect(tile("Total footprint").getByText("~5 KB")).toBeTruthy();
    expect(tile("Needs attention").getByText("50% need Git or remote setup")).toBeTruthy();
    expect(tile("Favorites & pins").getByText("1 / 0")).toBeTruthy();
    // An activity entry stamped in seconds a minute ago is recent.
    expect(tile("Recent activity").getByText("1")).toBeTruthy();
    expect(screen.getByRole("img", { name: "Project availability: GitHub only 1, Local · no Git 1" })).toBeTruthy();
    expect(within(screen.getByRole("region", { name: "Most starred" })).getByText("3 ★")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Projects" }));
    expect(props.onBack).toHaveBeenCalledTimes(1);
  });

  it("shows only the empty card without projects, and disables refreshing while it runs", () => {
    view({ projects: [], refreshing: true });
    expect(screen.getByText("No project statistics yet")).toBeTruthy();
    expect(screen.queryByLabelText("Projects", { selector: ".qs-tile" })).toBeNull();
    expect(disabledReason(screen.getByRole("button", { name: "Refresh data" }))).toBe("Wait for the current refresh to finish");
  });
});

describe("BarListCard", () => {
  it("draws small values as a sliver and shows shares only with a denominator", () => {
    const slices = [
      { id: "a", label: "A", value: 50, color: "#3987e5" },
      { id: "b", label: "B", value: 1, color: "#199e70" },
    ];
    render(<BarListCard title="T" subtitle="S" slices={slices} denominator={51} />);
    expect(screen.getAllByTestId("bar-fill").map((bar) => bar.style.width)).toEqual(["100%", "3%"]);
    expect(screen.getByText("98%")).toBeTruthy();
    cleanup();
    render(<BarListCard title="T" subtitle="S" slices={slices} />);
    expect(screen.queryByText(/%$/)).toBeNull();
    cleanup();
    render(<BarListCard title="T" subtitle="S" slices={[]} />);
    expect(screen.getByText("No data available yet.")).toBeTruthy();
  });
});

describe("counts of a thousand and more", () => {
  const slices = [
    { id: "a", label: "A", value: 1200, color: "#3987e5" },
    { id: "b", label: "B", value: 34, color: "#199e70" },
  ];

  it("group their digits in rings and bar lists", () => {
    render(<DonutCard title="Ring" subtitle="S" slices={slices} />);
    expect(screen.getByRole("img", { name: "Ring: A 1,200, B 34" })).toBeTruthy();
    expect(screen.getByText("1,234")).toBeTruthy();
    expect(screen.getByText("1,200")).toBeTruthy();
    cleanup();
    render(<BarListCard title="Bars" subtitle="S" slices={slices} denominator={1234} />);
    expect(screen.getByText("1,200")).toBeTruthy();
  });

  it("group their digits in the tiles' values and details", () => {
    const stats = {
      ...computeStatistics([], emptyMetadataStore, emptyCatalog, "octo"),
      totalProjects: 3000,
      matchedProjects: 1234,
      localProjects: 2345,
      githubProjects: 1500,
      favorites: 1001,
      pinned: 2002,
      resourceProjects: 1100,
    };
    const text = Object.fromEntries(statisticsTiles(stats).map((entry) => [entry.label, `${entry.value} | ${entry.detail}`]));
    expect(text["Projects"]).toBe("3,000 | 1,234 available locally and on GitHub");
    expect(text["Local coverage"]).toBe("78% | 2,345 local folders");
    expect(text["GitHub coverage"]).toBe("50% | 1,500 repositories");
    expect(text["Favorites & pins"]).toBe("1,001 / 2,002 | Favorites / pinned projects");
    expect(text["Project resources"]).toBe("0 | 1,100 projects with saved links");
  });

  it("group their digits in the language bar's caption, tooltip and legend", () => {
    const many = Array.from({ length: 1234 }, (_, index) =>
      projectRow({ id: `github:r${index}`, name: `r${index}`, status: "github-only", repo: repo(`r${index}`, { language: "Go" }) }),
    );
    render(<LanguageBar projects={many} />);
    expect(screen.getByText("Primary language across 1,234 projects")).toBeTruthy();
    expect(screen.getByLabelText("Go — 1,234 projects (100%)")).toBeTruthy();
    expect(screen.getByText("1,234")).toBeTruthy();
  });
});

describe("ProjectStatsStrip", () => {
  it("counts every row, marks the incomplete footprint and draws the language bar", () => {
    render(<ProjectStatsStrip projects={rows} />);
    expect(within(screen.getByLabelText("Total footprint")).getByText("~5 KB")).toBeTruthy();
    expect(within(screen.getByLabelText("Private")).getByText("1")).toBeTruthy();
    expect(within(screen.getByLabelText("Public")).getByText("0")).toBeTruthy();
    expect(screen.getByText("Primary language across 2 projects")).toBeTruthy();
    expect(screen.getByLabelText("Go — 1 projects (50%)")).toBeTruthy();
  });

  it("adds no style to the page when the language counts change", () => {
    const goRows = (count: number) =>
      Array.from({ length: count }, (_, index) =>
        projectRow({ id: `github:r${index}`, name: `r${index}`, status: "github-only", repo: repo(`r${index}`, { language: index % 2 ? "Go" : "Rust" }) }),
      );
    const styles = () => [...document.querySelectorAll("style")].map((node) => node.textContent).join("");
    const { rerender } = render(<LanguageBar projects={goRows(4)} />);
    const before = styles();
    rerender(<LanguageBar projects={goRows(7)} />);
    expect(screen.getByLabelText("Go — 3 projects (43%)")).toHaveProperty("style.flexGrow", "3");
    expect(styles()).toBe(before);
  });

  it("is not shown without rows", () => {
    const { container } = render(<ProjectStatsStrip projects={[]} />);
    expect(container.innerHTML).toBe("");
  });
});
