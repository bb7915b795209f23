// Dialogs whose purpose is typing open with the focus in their first field.
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactElement } from "react";
import { projectRow, repo, scanEntry } from "../projects/fixtures";
import { emptyMetadataStore } from "../organization/metadata";
import { MetadataDialog } from "../organization/MetadataDialog";
import { ResourcesDialog } from "../organization/ResourcesDialog";
import { PublishDialog } from "../actions/PublishDialog";
import { BulkPublishDialog } from "../actions/BulkPublishDialog";
import { fakeClient } from "../actions/testing";
import { WorkspaceFoldersDialog } from "../settings/WorkspaceFoldersDialog";

afterEach(cleanup);
// Rendering whole dialogs in jsdom is slow on a busy machine.
vi.setConfig({ testTimeout: 120_000 });

const local = (folder: string) =>
  projectRow({ id: `local:main:${folder}`, name: folder, local: scanEntry(folder, { isGit: false }), status: "no-git" });
const joined = projectRow({ id: "local:main:app", name: "app", repo: repo("app"), local: scanEntry("app") });
const organization = { login: "octo", store: emptyMetadataStore, readOnly: false, onClose: vi.fn(), onSave: vi.fn(async () => undefined) };
const settings = {
  schemaVersion: 1,
  defaultRootId: "a",
  roots: [
    { id: "a", label: "Code", path: "/home/me/Code" },
    { id: "b", label: "Work", path: "/home/me/Work" },
  ],
  warning: null,
};

describe("typing dialogs focus their first field on opening", () => {
  it.each<[string, () => ReactElement, () => HTMLElement, (() => void)?]>([
    ["Organize", () => <MetadataDialog {...organization} project={joined} />, () => screen.getByRole("combobox", { name: "Primary category" })],
    [
      "Publish",
      () => <PublishDialog client={fakeClient({})} project={local("alpha")} initialPrivate onClose={vi.fn()} onFinished={vi.fn()} />,
      () => screen.getByRole("textbox", { name: "Repository name" }),
    ],
    [
      "bulk publish",
      () => <BulkPublishDialog client={fakeClient({})} projects={[local("alpha"), local("beta")]} initialPrivate onClose={vi.fn()} onFinished={vi.fn()} />,
      () => screen.getAllByRole("textbox", { name: "Repository name" })[0],
    ],
    [
      "resources, once its form opens",
      () => <ResourcesDialog {...organization} project={joined} onOpenExternal={vi.fn()} />,
      () => screen.getByRole("textbox", { name: "Label" }),
      () => fireEvent.click(screen.getByRole("button", { name: "Add resource" })),
    ],
    [
      "workspace folders",
      () => <WorkspaceFoldersDialog open settings={settings} rootErrors={[]} onClose={vi.fn()} onSave={vi.fn(async () => undefined)} onPickFolder={vi.fn(async () => null)} />,
      () => screen.getAllByRole("textbox", { name: "Label" })[0],
    ],
  ])("%s", async (_, dialog, field, step) => {
    render(dialog());
    step?.();
    await waitFor(() => expect(document.activeElement).toBe(field()));
  });
});
