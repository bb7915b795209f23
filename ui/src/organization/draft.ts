// A dialog that was shown while portfolio storage was read-only keeps its draft for copying but
// cannot save it, even after storage turns writable again: the draft was made against old data.
import { useCallback, useEffect, useState } from "react";
import { errorText } from "../shell/commandClient";

/// The preserved flag after a render: set while shown read-only, cleared when closed or reset.
export function nextPreserved(previous: boolean, open: boolean, readOnly: boolean, resetKey: boolean): boolean {
  if (!open) return false;
  return (resetKey ? false : previous) || readOnly;
}

export const preservedDraftWarning =
  "This draft is preserved for copying. Close and reopen it after portfolio storage is refreshed to apply changes against the latest data.";

/// Whether the open dialog is blocked from saving; `resetKey` changing clears the flag.
export function usePreservedDraft(open: boolean, readOnly: boolean, resetKey: unknown = null): boolean {
  const [state, setState] = useState({ preserved: false, key: resetKey });
  const preserved = nextPreserved(state.preserved, open, readOnly, !Object.is(state.key, resetKey));
  useEffect(() => {
    if (preserved !== state.preserved || !Object.is(state.key, resetKey)) setState({ preserved, key: resetKey });
  }, [preserved, resetKey, state]);
  return readOnly || preserved;
}

/// Working values that start again from `init` whenever `key` changes (a dialog opening, another
/// project), and otherwise stay as the user left them, whatever the store does meanwhile.
export function useKeyedDraft<T>(key: string | null, init: () => T): [T, (update: T | ((previous: T) => T)) => void] {
  const [state, setState] = useState<{ key: string | null; value: T }>(() => ({ key, value: init() }));
  let current = state;
  if (state.key !== key) {
    current = { key, value: init() };
    setState(current);
  }
  // Stable, so the parts of a dialog handed it draw again only when their own values change.
  const update = useCallback(
    (next: T | ((previous: T) => T)) =>
      setState((previous) => ({
        key: previous.key,
        value: typeof next === "function" ? (next as (previous: T) => T)(previous.value) : next,
      })),
    [],
  );
  return [current.value, update];
}

/// The save of an editing dialog: while it runs the dialog cannot close; success closes it, a
/// failure shows its text in the dialog and keeps the working values.
export function useDialogSave(resetKey: string | null, onClose: () => void) {
  const [error, setError] = useKeyedDraft<string | null>(resetKey, () => null);
  const [saving, setSaving] = useState(false);
  const run = async (save: () => Promise<unknown>) => {
    setSaving(true);
    setError(null);
    try {
      await save();
      onClose();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSaving(false);
    }
  };
  return { error, setError, saving, run };
}
