// Which background work the busy line names, in the order the user should read it.

export interface BusyState {
  checkoutName: string | null;
  vscodeOpening: boolean;
  agentLaunching: boolean;
  todoOpening: boolean;
  agentToolsSaving: boolean;
  catalogSaving: boolean;
  metadataSaving: boolean;
  applyingChanges: boolean;
  reposRefreshing: boolean;
  scanning: boolean;
  vscodeDetecting: boolean;
  agentToolsLoading: boolean;
  /// `hasToken` is still unknown: the token bootstrap has not ended.
  tokenUndetermined: boolean;
}

export function busyTexts(state: BusyState): string[] {
  const rules: [boolean, string][] = [
    [state.checkoutName !== null, `Checking out ${state.checkoutName ?? ""}`],
    [state.vscodeOpening, "Opening Visual Studio Code"],
    [state.agentLaunching, "Opening coding agent"],
    [state.todoOpening, "Opening TODO.md"],
    [state.agentToolsSaving, "Saving developer tool settings"],
    [state.catalogSaving, "Saving project settings"],
    [state.metadataSaving, "Saving project metadata"],
    [state.applyingChanges, "Applying project changes"],
    [state.reposRefreshing, "Refreshing GitHub projects"],
    [state.scanning, "Scanning workspace folders"],
    [state.vscodeDetecting, "Detecting Visual Studio Code"],
    [state.agentToolsLoading, "Detecting terminals and agents"],
    [state.tokenUndetermined, "Checking GitHub access"],
  ];
  return rules.filter(([on]) => on).map(([, text]) => text);
}

export interface BusyLineText {
  /// The text shown on the line.
  shown: string;
  /// "+n" for the texts not shown, or null when there are none.
  more: string | null;
  /// Every text, for the tooltip and the accessible label.
  label: string;
}

export function busyLineText(texts: string[]): BusyLineText | null {
  if (texts.length === 0) return null;
  return {
    shown: texts[0],
    more: texts.length > 1 ? `+${texts.length - 1}` : null,
    label: texts.join(" · "),
  };
}
