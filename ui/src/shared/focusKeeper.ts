// The focus is never dropped to the page's body when a dialog, drawer or menu goes. The toolkit
// gives it back to the element that had it when the dialog opened; where that element is gone (a
// menu entry that opened a dialog, a row's button whose row went) or nothing had it (a dialog the
// page opened by itself, as the token dialog at the first start), the focus would fall to the
// body and the next Tab start again from the top. It goes to the shown view's main control instead.
import { useEffect, useLayoutEffect, useRef, type FocusEvent as ReactFocusEvent } from "react";

/// What the toolkit's dialogs, drawers, popovers and menus are drawn in.
const MODAL = '[role="presentation"], [role="dialog"], [role="menu"]';

/// The projects table's Tab stop, else the search field, else the first control of the shown view.
export function mainControl(root: ParentNode = document): HTMLElement | null {
  const candidates = [
    root.querySelector<HTMLElement>('main table[aria-rowcount] [tabindex="0"]'),
    root.querySelector<HTMLElement>('main input[placeholder="Filter projects…"]'),
    ...root.querySelectorAll<HTMLElement>("main button:not(:disabled), main input:not(:disabled)"),
  ];
  return candidates.find((element) => element !== null && shown(element)) ?? null;
}

function shown(element: HTMLElement): boolean {
  return typeof element.checkVisibility === "function" ? element.checkVisibility({ visibilityProperty: true }) : element.getClientRects().length > 0;
}

/// Watches the document until the answered function is called: when the focus was last inside a
/// dialog or menu, that element is gone and nothing holds the focus, `target()` takes it.
export function keepFocusAfterModals(target: () => HTMLElement | null = mainControl): () => void {
  let last: Element | null = null;
  let inModal = false;
  const onFocusIn = (event: FocusEvent) => {
    last = event.target instanceof Element ? event.target : null;
    inModal = last?.closest(MODAL) != null;
  };
  const rescue = () => {
    const active = document.activeElement;
    if (!inModal || !last || last.isConnected || (active !== null && active !== document.body)) return;
    inModal = false;
    target()?.focus();
  };
  document.addEventListener("focusin", onFocusIn, true);
  // The toolkit draws each of them as a child of the body and removes it once closed: watching the
  // body's children is enough, and costs nothing while rows are drawn.
  const observer = new MutationObserver(rescue);
  observer.observe(document.body, { childList: true });
  return () => {
    document.removeEventListener("focusin", onFocusIn, true);
    observer.disconnect();
  };
}

/// Whether the focus fell to the body because `last`, which had it, is gone.
const droppedBy = (last: Element | null) => last !== null && !last.isConnected && (document.activeElement === null || document.activeElement === document.body);

/// For a part of the page whose controls can go while they hold the focus (the bulk bar goes once
/// nothing is ticked, and its buttons as the ticked rows change): the focus then goes to the main
/// control. Its focus and blur handlers go on the part's element.
export function useFocusRescue() {
  const last = useRef<Element | null>(null);
  const rescue = () => {
    if (!droppedBy(last.current)) return;
    last.current = null;
    mainControl()?.focus();
  };
  // After every drawing of the part, and once the part itself is gone.
  useLayoutEffect(rescue);
  useEffect(() => () => void setTimeout(rescue), []);
  return {
    onFocus: (event: ReactFocusEvent) => {
      last.current = event.target;
    },
    // Given up on purpose (another element, or a click on nothing): nothing to rescue.
    onBlur: (event: ReactFocusEvent) => {
      if (event.target.isConnected) last.current = null;
    },
  };
}
