import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { projectRow, repo, scanEntry } from "../projects/fixtures";
import { GitActionsMenu, type GitActionsMenuProps } from "./GitActionsMenu";
import "./testing";
import { disabledReason } from "../shared/testing";

afterEach(cleanup);

const beta = projectRow({ id: "local:main:beta", name: "beta", local: scanEntry("beta", { isGit: false }), status: "no-git" });

function setup(overrides: Partial<GitActionsMenuProps> = {}) {
  const rowClick = vi.fn();
  const props: GitActionsMenuProps = {
    project: beta,
    ready: true,
    initBusy: false,
    publishBusy: false,
    onInitialize: vi.fn(),
    onPublish: vi.fn(),
    ...overrides,
  };
  const view = render(
    <div onClick={rowClick}>
      <GitActionsMenu {...props} />
    </div>,
  );
  return { props, rowClick, view };
}

describe("GitActionsMenu", () => {
  it("shows nothing for a row joined to a repository with Git", () => {
    const { view } = setup({ project: projectRow({ repo: repo("x"), local: scanEntry("x"), status: "local-github" }) });
    expect(view.container.querySelector("button")).toBeNull();
  });

  it("offers initialization and both publishes in order, each closing the menu, without reaching the row", async () => {
    const { props, rowClick } = setup();
    const button = screen.getByRole("button", { name: "Git actions for beta" });
    expect([button.getAttribute("aria-haspopup"), button.getAttribute("aria-expanded")]).toEqual(["menu", "false"]);
    fireEvent.click(button);
    expect(button.getAttribute("aria-expanded")).toBe("true");
    const items = screen.getAllByRole("menuitem");
    expect(items.map((item) => item.textContent)).toEqual([
      "Initialize Git repositoryCreates .git on branch main; does not commit or push",
      "Publish as private repository…Runs the safety scan before creating and pushing",
      "Publish as public repository…Runs the safety scan before creating and pushing",
    ]);
    fireEvent.click(items[2]);
    expect(props.onPublish).toHaveBeenCalledWith(beta, false);
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "Git actions for beta" }));
    fireEvent.click(screen.getByRole("menuitem", { name: /Initialize Git repository/ }));
    expect(props.onInitialize).toHaveBeenCalledWith(beta);
    expect(rowClick).not.toHaveBeenCalled();
  });

  it("disables the button until the scan is ready and says why, on the focusable button itself", () => {
    const { props } = setup({ ready: false });
    const button = screen.getByRole("button", { name: "Git actions for beta" }) as HTMLButtonElement;
    expect(button.getAttribute("aria-disabled")).toBe("true");
    expect(button.disabled).toBe(false);
    expect(button.getAttribute("aria-description")).toBe("Wait for the workspace scan to finish");
    fireEvent.click(button);
    fireEvent.keyDown(button, { key: "Enter" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(props.onInitialize).not.toHaveBeenCalled();
  });

  it("keeps initialization usable while only publishing is busy, and the arrows reach the unavailable entries, which say why", () => {
    const { props } = setup({ publishBusy: true, localMode: true });
    fireEvent.click(screen.getByRole("button", { name: "Git actions for beta" }));
    const [init, privateItem, publicItem] = screen.getAllByRole("menuitem");
    expect([privateItem, publicItem].map(disabledReason)).toEqual(["Connect GitHub to publish projects", "Connect GitHub to publish projects"]);
    init.focus();
    fireEvent.keyDown(init, { key: "ArrowDown" });
    expect(document.activeElement).toBe(privateItem);
    fireEvent.keyDown(privateItem, { key: "Enter" });
    fireEvent.click(privateItem);
    expect(props.onPublish).not.toHaveBeenCalled();
    expect(screen.getByRole("menu")).toBeTruthy();
    fireEvent.click(init);
    expect(props.onInitialize).toHaveBeenCalledTimes(1);
  });
});
