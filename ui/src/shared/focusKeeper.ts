// The focus is never dropped to the page's body or to a dialog's own box. The toolkit gives it
// back to the element that had it when a dialog opened, and its focus trap catches a focus that
// leaves a dialog on the dialog's box; neither helps when the focused control itself goes (a
// dialog changing to its result, a form or a section closing inside it) or when the opener is gone
// (a menu entry that opened a dialog, a row's button whose row went). One keeper, started by the
// root, watches for that and puts the focus where the user would look for it: inside an open
// dialog, drawer or menu, on the control focused last there that is still usable, else on the first
// control now in the part of it that held the lost one (waiting for one to appear while the dialog
// works); outside them, on the shown view's main control. The page's own parts that go while they
// hold the focus (the bulk bar, a view) ask for the same.
import { useEffect, useLayoutEffect, useRef, type FocusEvent as ReactFocusEvent } from "react";

/// What the toolkit's dialogs, drawers, popovers and menus are drawn in, as children of the body.
const LAYER = '[role="presentation"], [role="dialog"], [role="menu"]';
/// What can take the focus; those with a negative tab index are then left out.
const FOCUSABLE = 'a[href], button, input, select, textarea, summary, [tabindex]';

/// The projects table's Tab stop, else the search field, else the first control of the shown view.
export function mainControl(root: ParentNode = document): HTMLElement | null {
  const candidates = [
    root.querySelector<HTMLElement>('main table[aria-rowcount] [tabindex="0"]'),
    root.querySelector<HTMLElement>('main input[placeholder="Filter projects…"]'),
    ...root.querySelectorAll<HTMLElement>("main button:not(:disabled), main input:not(:disabled)"),
  ];
  return candidates.find((element) => element !== null && shown(element)) ?? null;
}

// Where the engine cannot tell (the unit tests' document), only what is marked hidden is.
function shown(element: Element): boolean {
  return typeof element.checkVisibility === "function" ? element.checkVisibility({ visibilityProperty: true }) : element.closest("[hidden]") === null;
}

/// Whether `element` can take the focus now: in the page, shown, not disabled or made inert.
function usable(element: Element): element is HTMLElement {
  return element instanceof HTMLElement && element.isConnected && !element.matches(":disabled") && element.closest("[inert]") === null && shown(element);
}

/// The controls within `scope` that can take the focus, those of a group with one Tab stop too.
export function controlsIn(scope: Element): HTMLElement[] {
  return [...scope.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(usable);
}

/// The first control within `scope` that Tab reaches.
export function firstTabStop(scope: Element): HTMLElement | null {
  for (const element of scope.querySelectorAll<HTMLElement>(FOCUSABLE)) if (element.tabIndex >= 0 && usable(element)) return element;
  return null;
}

/// An element that had the focus, with what lay around it then.
interface Held {
  element: HTMLElement;
  /// Its ancestors, nearest first, up to the body's child.
  path: Element[];
  /// The dialog, drawer, popover or menu it was in, or null in the page itself.
  layer: Element | null;
  /// Seen unusable since it had the focus (a field disabled while its dialog saves): the focus it
  /// dropped then is its own again once it is usable.
  dropped?: boolean;
}

function held(element: HTMLElement): Held {
  const path: Element[] = [];
  for (let node = element.parentElement; node && node !== document.body; node = node.parentElement) path.push(node);
  const top = path.at(-1) ?? null;
  return { element, path, layer: top !== null && top.parentElement === document.body && top.matches(LAYER) ? top : null };
}

/// A dialog, drawer, popover or menu that is still open and not under another one.
const openLayer = (layer: Element) => layer.isConnected && layer.getAttribute("aria-hidden") !== "true";

/// A layer's own box that the toolkit focuses (its focus trap, a click on its empty space), not a
/// control: the focus rests there only until a control takes it.
const isFrame = (element: Element): element is HTMLElement =>
  element instanceof HTMLElement && element.tabIndex < 0 && (element.matches(LAYER) || element.parentElement?.matches(LAYER) === true);

const layerOf = (element: Element) => {
  let node: Element | null = element;
  while (node && node.parentElement !== document.body) node = node.parentElement;
  return node?.matches(LAYER) ? node : null;
};

/// The controls that had the focus last, newest last.
const HISTORY = 16;
let history: Held[] = [];
/// Where a focus lost in the page goes: the keeper's target.
let pageTarget: () => HTMLElement | null = mainControl;
/// Whether the last press was a key's rather than the pointer's.
let byKeyboard = false;

/// Where a focus lost inside `lost.layer` goes: the control focused last in it that is still
/// usable, else the first Tab stop in the nearest part of it that is still there (never the
/// layer's outer box, which holds the toolkit's focus guards), else null while it shows none.
function placeInLayer(lost: Held): HTMLElement | null {
  const layer = lost.layer!;
  for (let index = history.length - 1; index >= 0; index -= 1) {
    const { element } = history[index];
    if (element !== lost.element && layer.contains(element) && usable(element)) return element;
  }
  for (const part of lost.path) {
    if (part === layer) break;
    if (!part.isConnected) continue;
    const stop = firstTabStop(part);
    if (stop || part.parentElement === layer) return stop;
  }
  return null;
}

/// Puts back a focus that the control last focused took with it as it went or became unusable,
/// where it now rests on the body or on a layer's frame: inside that control's layer while it is
/// open, on the first control of a layer that opened meanwhile (a result in place of a dialog),
/// else (once its layer has closed, or for a part of the page when `inPage`) on `target()`.
function rescue(target: () => HTMLElement | null, inPage: boolean) {
  const lost = history.at(-1);
  if (!lost) return;
  const active = document.activeElement;
  if (usable(lost.element)) {
    // Usable again before anything took its place (a save refused at once): the focus goes back.
    const waiting = active === null || active === document.body || (isFrame(active) && layerOf(active) === lost.layer);
    if (lost.dropped && lost.layer && openLayer(lost.layer) && waiting) lost.element.focus();
    return;
  }
  lost.dropped = true;
  let place: HTMLElement | null = null;
  if (active !== null && active !== document.body) {
    if (!isFrame(active)) return;
    const layer = layerOf(active);
    place = layer !== null && layer === lost.layer ? placeInLayer(lost) : firstTabStop(active);
  } else if (lost.layer && openLayer(lost.layer)) place = placeInLayer(lost);
  else if (lost.layer || inPage) place = target();
  place?.focus();
}

/// A popover, menu or drawer that opens puts the focus on its own box, where nothing shows it: it
/// goes on to the first control inside, which draws its ring when a key opened the layer (said
/// outright, as the real window's engine draws none for a focus given after a click). A
/// dialog's box (its container) is left to the dialog's own first field, and a box focused from
/// inside its layer (a click on its empty space) keeps it.
function enter(frame: HTMLElement, from: EventTarget | null) {
  const layer = layerOf(frame);
  if (layer === null || frame.parentElement !== layer || frame.matches('[role="presentation"]')) return;
  if (from instanceof Node && layer.contains(from)) return;
  // Once this focus has reached every listener: the trap learns from it where to give the focus
  // back as the layer closes.
  queueMicrotask(() => {
    if (document.activeElement === frame) firstTabStop(frame)?.focus({ preventScroll: true, ...(byKeyboard && { focusVisible: true }) });
  });
}

const onPointerDown = () => {
  byKeyboard = false;
};

/// Watches the document until the answered function is called, and puts back a focus lost inside
/// a dialog, drawer, popover or menu, or with one as it closed (then on `target()`).
export function keepFocus(target: () => HTMLElement | null = mainControl): () => void {
  history = [];
  pageTarget = target;
  const check = () => rescue(target, false);
  // Each layer's own changes: small, unlike the page's, and they are where a focused control goes.
  const inside = new MutationObserver(check);
  const watch = (node: Node) => {
    if (node instanceof Element && node.matches(LAYER))
      inside.observe(node, { childList: true, subtree: true, attributes: true, attributeFilter: ["disabled", "hidden", "inert", "aria-hidden"] });
  };
  const onFocusIn = (event: FocusEvent) => {
    const element = event.target;
    if (!(element instanceof HTMLElement)) return;
    if (isFrame(element)) {
      check();
      if (document.activeElement === element) enter(element, event.relatedTarget);
      return;
    }
    history = [...history.filter((entry) => entry.element !== element && entry.element.isConnected).slice(-(HISTORY - 1)), held(element)];
  };
  // A key pressed with the focus dropped in the page goes on from where it was, not from the top.
  const onKeyDown = (event: KeyboardEvent) => {
    byKeyboard = true;
    const before = document.activeElement;
    if (before !== null && before !== document.body) return;
    rescue(target, true);
    if (event.key === "Tab" && document.activeElement !== before) event.preventDefault();
  };
  document.addEventListener("focusin", onFocusIn, true);
  document.addEventListener("keydown", onKeyDown, true);
  document.addEventListener("pointerdown", onPointerDown, true);
  // The toolkit draws each layer as a child of the body and removes it once closed.
  const outer = new MutationObserver((records) => {
    for (const record of records) record.addedNodes.forEach(watch);
    check();
  });
  outer.observe(document.body, { childList: true });
  document.body.childNodes.forEach(watch);
  return () => {
    document.removeEventListener("focusin", onFocusIn, true);
    document.removeEventListener("keydown", onKeyDown, true);
    document.removeEventListener("pointerdown", onPointerDown, true);
    outer.disconnect();
    inside.disconnect();
    history = [];
    pageTarget = mainControl;
  };
}

/// For a part of the page whose drawing can take the focused control with it (a view switched
/// away, the bulk bar as the selection empties): call after it drew; a dropped focus goes to the
/// shown view's main control.
export function keepFocusInPage() {
  rescue(pageTarget, true);
}

/// `keepFocusInPage` after every drawing of a part and once it is gone. Its focus and blur
/// handlers go on the part's element, so a control given up on purpose is not taken back.
export function useFocusRescue() {
  const inside = useRef(false);
  const after = () => {
    if (inside.current) keepFocusInPage();
  };
  useLayoutEffect(after);
  useEffect(() => () => void setTimeout(after), []);
  return {
    onFocus: () => {
      inside.current = true;
    },
    // Given up on purpose (another element, or a click on nothing): nothing to rescue.
    onBlur: (event: ReactFocusEvent) => {
      if (event.target.isConnected) inside.current = false;
    },
  };
}
