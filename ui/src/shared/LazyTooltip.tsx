import { cloneElement, createContext, useContext, useEffect, useLayoutEffect, useRef, useState, type ReactElement, type ReactNode, type Ref, type SyntheticEvent } from "react";
import Tooltip from "@mui/material/Tooltip";
import { focusVisible } from "./focusVisible";
import { focusMovedByUser } from "./focusMoved";
import { announce } from "./announce";

/// As the toolkit's tooltips: shown 100 ms after the pointer arrives, at once when another one
/// closed less than 800 ms ago.
const ENTER_DELAY_MS = 100;
const NEXT_WINDOW_MS = 800;
let lastClosedAt = -Infinity;
let made = 0;

/// A text of the anchor that may be cut with an ellipsis (see `useLazyTooltip`).
export interface CutText {
  whenCut?: boolean;
  whole?: string;
  heldBy?: string;
}

/// The toolkit's tooltip for elements drawn by the hundred (table rows): mounted only once first
/// shown, since a mounted tooltip per element made drawing rows several times slower. Until then
/// the anchor carries what the toolkit's closed tooltip gives it: the text as its accessible name,
/// or with `describeChild` as its description. With `whenCut` (text cut with an ellipsis, the
/// title its whole text) the tooltip shows, and the description is there, only while the anchor's
/// text is cut, as measured when the pointer or the focus arrives. With `whole` (the whole text of
/// a one-line text inside the anchor), the tooltip shows that text above the title while it is cut.
/// With `heldBy` (a selector of an ancestor that takes the keyboard's focus for a text that is no
/// control, as a table row does for its second line), the focus of that ancestor shows the tooltip
/// while the text is cut, and the ancestor carries the description. A tooltip too long for the
/// room the window has is cut, and says where it reads whole when `ReadWholeIn` names the place.
export function useLazyTooltip(title: ReactNode, describeChild: boolean, { whenCut = false, whole, heldBy }: CutText = {}) {
  const anchor = useRef<HTMLElement | null>(null);
  const holder = useRef<{ element: HTMLElement; release: () => void } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // "idle" until first shown: no tooltip is mounted before.
  const [state, setState] = useState<"idle" | "closed" | "open">("idle");
  const open = state === "open";
  // Whether the text was cut when the tooltip last showed.
  const [cutShown, setCutShown] = useState(false);
  // Made when first shown, as a table draws hundreds of these.
  const id = useRef<string | undefined>(undefined);

  const show = (delay: number, onlyCut = whenCut) => {
    clearTimeout(timer.current);
    const element = anchor.current;
    let cut = false;
    if ((onlyCut || whole !== undefined) && element) {
      // Set here rather than drawn: measuring every row's name as it draws would cost each drawing.
      const text = whole === undefined ? element : (element.querySelector(".q-nowrap") ?? element);
      cut = text.scrollWidth > text.clientWidth;
      const said = cut ? (whole ?? (typeof title === "string" ? title : null)) : null;
      if (holder.current) describeHolder(holder.current.element, element, said);
      else if (onlyCut) {
        if (said !== null) element.setAttribute("aria-description", said);
        else element.removeAttribute("aria-description");
      }
      if (onlyCut && !cut) return;
    }
    const wait = performance.now() - lastClosedAt < NEXT_WINDOW_MS ? 0 : delay;
    timer.current = setTimeout(() => {
      id.current ??= `lazy-tooltip-${(made += 1)}`;
      setCutShown(cut);
      setState("open");
    }, wait);
  };
  const hide = () => {
    clearTimeout(timer.current);
    setState((current) => {
      if (current !== "open") return current;
      lastClosedAt = performance.now();
      return "closed";
    });
  };

  // A text that changes under the keyboard's focus (a control that must now wait, and why) shows
  // and, said by a control now unavailable, is announced: the focus does not move to tell it.
  // Compared as the anchor draws, not in an effect, as a table draws hundreds of these.
  const said = useRef(title);
  if (said.current !== title) {
    said.current = title;
    const element = anchor.current;
    if (typeof title === "string" && element !== null && element === document.activeElement && focusVisible(element))
      setTimeout(() => {
        if (document.activeElement !== element || said.current !== title) return;
        show(0);
        if (element.getAttribute("aria-disabled") === "true") announce(title);
      });
  }

  const shown = useRef({ show, hide });
  shown.current = { show, hide };
  // Made once per anchor; the holder's own focus (not a control's inside it) shows the tooltip.
  const attach = useRef((element: HTMLElement | null) => {
    anchor.current = element;
    holder.current?.release();
    holder.current = null;
    const held = heldBy === undefined ? null : element?.closest<HTMLElement>(heldBy);
    if (!held) return;
    const onFocus = () => {
      if (focusVisible(held) && focusMovedByUser()) shown.current.show(ENTER_DELAY_MS, true);
    };
    const onBlur = () => shown.current.hide();
    held.addEventListener("focus", onFocus);
    held.addEventListener("blur", onBlur);
    holder.current = {
      element: held,
      release: () => {
        held.removeEventListener("focus", onFocus);
        held.removeEventListener("blur", onBlur);
      },
    };
  }).current;

  const named = typeof title === "string";
  const anchorProps = title
    ? {
        ref: heldBy === undefined ? anchor : attach,
        ...(describeChild
          ? // The description as an attribute, not a title: a title would bring the engine's own
            // tooltip as well, some time after the page's.
            { "aria-description": !open && named && !whenCut ? title : undefined, "aria-describedby": open ? id.current : undefined }
          : { "aria-label": named ? title : undefined, "aria-labelledby": open && !named ? id.current : undefined }),
        onPointerEnter: () => show(ENTER_DELAY_MS),
        onPointerLeave: hide,
        // Keyboard focus the user moved only: a click's focus shows nothing, nor the focus the
        // program places as a layer opens or closes.
        onFocus: (event: SyntheticEvent) => {
          if (focusVisible(event.target as Element) && focusMovedByUser()) show(ENTER_DELAY_MS);
        },
        onBlur: hide,
      }
    : { ref: heldBy === undefined ? anchor : attach };
  // No effect per anchor, as a table draws hundreds: a timer that fires after its anchor unmounted
  // sets the state of nothing, and only an open tooltip listens for Escape.
  const tooltip =
    title && state !== "idle" ? (
      <>
        {open && <EscapeCloses onEscape={hide} />}
        <Tooltip
          title={
            <Bounded anchor={anchor.current}>
              {whole !== undefined && cutShown ? (
                <>
                  <span style={{ display: "block" }}>{whole}</span>
                  {title}
                </>
              ) : (
                title
              )}
            </Bounded>
          }
          open={open}
          disableInteractive
          disableHoverListener
          disableFocusListener
          disableTouchListener
          id={id.current}
          slotProps={{ popper: { anchorEl: anchor.current } }}
        >
          <span hidden />
        </Tooltip>
      </>
    ) : null;
  return { anchorProps, tooltip };
}

/// Where the texts of the tooltips inside it read whole ("the project details" around a table's
/// rows): a tooltip cut for want of room ends by saying so.
export const ReadWholeIn = createContext<string | undefined>(undefined);

/// Lines a tooltip shows at most, however much room the window has.
const TOOLTIP_LINES = 14;
const BOUNDED_STYLE = { display: "-webkit-box", WebkitBoxOrient: "vertical", overflow: "hidden", overflowWrap: "anywhere" } as const;
const POINTER_STYLE = { display: "block", marginTop: 4, fontStyle: "italic" } as const;
/// Kept clear between a tooltip and the window's edge.
const EDGE = 4;

const pixels = (value: string) => Number.parseFloat(value) || 0;

/// Cuts `body` to the lines the window has room for beside `anchor`, on the side with more room
/// (where the tooltip is then placed, as it fits there), keeping room under a cut text for the
/// pointer when it has one (`pointer`, or a line until it is drawn). Answers whether it cut.
/// Measured as the tooltip mounts, before it is placed.
function fitToWindow(body: HTMLElement, anchor: HTMLElement | null, pointed: boolean, pointer: HTMLElement | null): boolean {
  // Nothing laid out to measure (an engine without layout).
  if (body.offsetHeight === 0) return false;
  const box = body.parentElement!;
  const style = getComputedStyle(box);
  const line = pixels(getComputedStyle(body).lineHeight) || 1.5 * pixels(style.fontSize);
  // The box's padding and border, and its margins: the toolkit's gap on the anchor's side, 2 px on the other.
  const chrome = pixels(style.paddingTop) + pixels(style.paddingBottom) + pixels(style.borderTopWidth) + pixels(style.borderBottomWidth);
  const margins = (pixels(style.getPropertyValue("--_spacing")) || 14) + 2;
  const height = document.documentElement.clientHeight;
  const place = anchor?.getBoundingClientRect();
  const room = (place ? Math.max(place.top, height - place.bottom) : height) - margins - chrome - EDGE;
  body.style.setProperty("-webkit-line-clamp", "none");
  if (body.scrollHeight <= Math.min(room, TOOLTIP_LINES * line) + 1) return false;
  const below = !pointed ? 0 : pointer ? pointer.offsetHeight + pixels(getComputedStyle(pointer).marginTop) : line + POINTER_STYLE.marginTop;
  const lines = Math.max(1, Math.min(TOOLTIP_LINES, Math.floor((room - below) / line)));
  body.style.setProperty("-webkit-line-clamp", String(lines));
  return true;
}

/// A tooltip's text, cut with an ellipsis where it is longer than the window has room for, and
/// then ending with where it reads whole. Screen readers hear it whole.
function Bounded({ anchor, children }: { anchor: HTMLElement | null; children: ReactNode }) {
  const wholeAt = useContext(ReadWholeIn);
  const body = useRef<HTMLSpanElement>(null);
  const pointer = useRef<HTMLSpanElement>(null);
  const [cut, setCut] = useState(false);
  // Before the tooltip is placed by its size: drawn again at once when the pointer comes or goes.
  useLayoutEffect(() => {
    if (body.current) setCut(fitToWindow(body.current, anchor, wholeAt !== undefined, pointer.current));
  });
  return (
    <>
      <span ref={body} style={BOUNDED_STYLE}>
        {children}
      </span>
      {cut && wholeAt !== undefined && (
        <span ref={pointer} style={POINTER_STYLE}>
          Read it whole in {wholeAt}.
        </span>
      )}
    </>
  );
}

/// The cut texts each holder is described by, by the anchor that cut them.
const heldTexts = new WeakMap<HTMLElement, Map<HTMLElement, string>>();

/// Describes `holder` by the whole texts of its cut anchors, in the order they are drawn.
function describeHolder(holder: HTMLElement, anchor: HTMLElement, text: string | null) {
  let texts = heldTexts.get(holder);
  if (!texts) heldTexts.set(holder, (texts = new Map()));
  if (text === null) texts.delete(anchor);
  else texts.set(anchor, text);
  const drawn = [...texts].filter(([element]) => holder.contains(element));
  drawn.sort(([a], [b]) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
  if (drawn.length > 0) holder.setAttribute("aria-description", drawn.map(([, said]) => said).join(" · "));
  else holder.removeAttribute("aria-description");
}

/// Escape closes the open tooltip, and only the tooltip: it is the innermost layer, so the menu,
/// popover, dialog or drawer under it (each closing on its own Escape) stays. Heard before anything
/// in the page hears the key.
function EscapeCloses({ onEscape }: { onEscape: () => void }) {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      // A key that settles an input method's composition is the input method's.
      if (event.key !== "Escape" || event.isComposing) return;
      event.stopPropagation();
      event.preventDefault();
      latest.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
  return null;
}

type Props = Record<string, unknown>;

/// What a tooltip adds to its anchor that the anchor may have of its own: both run.
const JOINED = new Set(["ref", "onPointerEnter", "onPointerLeave", "onFocus", "onBlur"]);

/// `own` props of an anchor with the tooltip's `added`: handlers and refs of both run; the anchor's
/// own name, title and description stay, as under the toolkit's tooltip.
export function withAnchor<T extends object>(own: T, added: Props): T {
  const mine = own as Props;
  const props: Props = { ...mine };
  for (const name in added) {
    const first = mine[name];
    const second = added[name];
    if (first === undefined) props[name] = second;
    else if (second !== undefined && JOINED.has(name))
      props[name] =
        name === "ref"
          ? joinRefs(first as Ref<unknown>, second as Ref<unknown>)
          : (event: unknown) => {
              (first as (event: unknown) => void)(event);
              (second as (event: unknown) => void)(event);
            };
  }
  return props as T;
}

function joinRefs(...refs: Ref<unknown>[]) {
  return (node: unknown) => {
    for (const ref of refs) {
      if (typeof ref === "function") ref(node);
      else if (ref) (ref as { current: unknown }).current = node;
    }
  };
}

/// What a disabled control that keeps the focus does with a click, Enter or Space: nothing.
export const swallow = (event: SyntheticEvent) => {
  event.preventDefault();
  event.stopPropagation();
};

/// `children` with a tooltip of `title` that mounts when first shown. With `describeChild` the
/// tooltip is the control's description. A `disabled` control stays focusable, marked
/// `aria-disabled` instead of the native attribute, so the keyboard reaches it and hears its
/// tooltip say why; its clicks do nothing (the theme draws it disabled). For `whenCut`, `whole`
/// and `heldBy`, see `useLazyTooltip`. Other props pass on to
/// the control, as with the toolkit's tooltip: a menu gives its entries `autoFocus` and `tabIndex`.
export function LazyTooltip({
  title,
  describeChild = false,
  disabled = false,
  whenCut,
  whole,
  heldBy,
  children,
  ...passed
}: {
  title: ReactNode;
  describeChild?: boolean;
  disabled?: boolean;
  children: ReactElement<Props>;
} & CutText &
  Props) {
  const { anchorProps, tooltip } = useLazyTooltip(title, describeChild, { whenCut, whole, heldBy });
  const props = withAnchor({ ...passed, ...children.props }, anchorProps);
  if (disabled) Object.assign(props, { disabled: false, "aria-disabled": true, disableRipple: true, onClick: swallow });
  return (
    <>
      {cloneElement(children, props)}
      {tooltip}
    </>
  );
}

/// A control described by its tooltip `title`, which it keeps saying while `disabled`. Other props
/// pass on to the control.
export function Described({ title, disabled = false, children, ...passed }: { title: ReactNode; disabled?: boolean; children: ReactElement<Props> } & Props) {
  return (
    <LazyTooltip {...passed} title={title} describeChild disabled={disabled}>
      {children}
    </LazyTooltip>
  );
}

/// A control unavailable for a `reason`: it keeps the focus and its tooltip says why. Other props
/// pass on to the control.
export function Unavailable({ reason, children, ...passed }: { reason: string | null; children: ReactElement<Props> } & Props) {
  return (
    <Described {...passed} title={reason} disabled={reason !== null}>
      {children}
    </Described>
  );
}
