import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { AccountMenu, type AccountMenuProps } from "./AccountMenu";

afterEach(cleanup);

function open(overrides: Partial<AccountMenuProps> = {}) {
  const props: AccountMenuProps = {
    login: "",
    hasToken: false,
    rootErrorCount: 0,
    currentView: "projects",
    refreshDisabled: false,
    navigationLocked: false,
    onRefresh: vi.fn(),
    onOpenProfile: vi.fn(),
    onOpenProjects: vi.fn(),
    onOpenStatistics: vi.fn(),
    onOpenSettings: vi.fn(),
    onOpenToken: vi.fn(),
    onOpenWorkspaces: vi.fn(),
    ...overrides,
  };
  render(<AccountMenu {...props} />);
  fireEvent.click(screen.getByRole("button", { name: "Open account menu" }));
  const menu = within(screen.getByRole("menu"));
  const item = (name: string) => menu.getByRole("menuitem", { name: new RegExp(name) });
  return { props, menu, item };
}

describe("AccountMenu", () => {
  it("in local mode in the projects view: no Projects entry, no profile", () => {
    const { menu } = open();
    expect(menu.getByText("Local mode")).toBeTruthy();
    expect(menu.getByText("GitHub access not configured")).toBeTruthy();
    expect(menu.queryByRole("menuitem", { name: "Projects" })).toBeNull();
    expect(menu.queryByRole("menuitem", { name: "Open GitHub profile" })).toBeNull();
  });

  it("signed in, in settings, with failing roots and a navigation lock", () => {
    const { menu, item, props } = open({
      login: "octo",
      hasToken: true,
      rootErrorCount: 2,
      currentView: "settings",
      navigationLocked: true,
    });
    expect(menu.getByText("GitHub connected")).toBeTruthy();
    expect(menu.getByText("2 unavailable")).toBeTruthy();
    for (const name of ["Projects", "Statistics", "Settings", "Workspace folders", "GitHub access token"]) {
      expect(item(name).getAttribute("aria-disabled")).toBe("true");
    }
    expect(item("Settings").className).toMatch(/Mui-selected/);
    expect(item("Refresh projects").getAttribute("aria-disabled")).toBeNull();
    fireEvent.click(item("Open GitHub profile"));
    expect(props.onOpenProfile).toHaveBeenCalledTimes(1);
  });

  it("closes before acting and honours refreshDisabled", () => {
    const { item, props } = open({ refreshDisabled: true, currentView: "statistics" });
    expect(item("Refresh projects").getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(item("Projects"));
    expect(props.onOpenProjects).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});
