import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { AccountMenu, type AccountMenuProps } from "./AccountMenu";
import { disabledReason } from "../shared/testing";

afterEach(cleanup);

function open(overrides: Partial<AccountMenuProps> = {}) {
  const props: AccountMenuProps = {
    login: "",
    hasToken: false,
    rootErrorCount: 0,
    currentView: "projects",
    refreshDisabled: false,
    navigationLock: null,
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
      navigationLock: "Wait for the update to finish installing",
    });
    expect(menu.getByText("GitHub connected")).toBeTruthy();
    expect(menu.getByText("2 unavailable")).toBeTruthy();
    for (const name of ["Projects", "Statistics", "Settings", "Workspace folders", "GitHub access token"]) {
      expect(disabledReason(item(name))).toBe("Wait for the update to finish installing");
    }
    fireEvent.click(item("Settings"));
    expect(props.onOpenSettings).not.toHaveBeenCalled();
    expect(item("Settings").className).toMatch(/Mui-selected/);
    expect(item("Refresh projects").getAttribute("aria-disabled")).toBeNull();
    fireEvent.click(item("Open GitHub profile"));
    expect(props.onOpenProfile).toHaveBeenCalledTimes(1);
  });

  it("closes before acting and honours refreshDisabled", () => {
    const { item, props } = open({ refreshDisabled: true, currentView: "statistics" });
    expect(disabledReason(item("Refresh projects"))).toBe("Wait for the current refresh to finish");
    fireEvent.click(item("Projects"));
    expect(props.onOpenProjects).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});
