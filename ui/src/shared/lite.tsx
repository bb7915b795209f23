// Toolkit components drawn as plain elements with the toolkit's own classes.
//
// The toolkit builds every instance's styles anew on each render (serialising and hashing them),
// which made a screen of table rows, each with a dozen buttons, chips and icons, several times
// slower to draw than the rows' elements themselves. The classes of a look only depend on the
// props that decide it, so `<Lite>` reads them once from an instance the toolkit drew (hidden, the
// first time a look is needed) and from then on draws the same elements with those classes
// itself: the same look, roles, names and behaviour, ripple and keyboard focus ring included.
// Elements with props it does not draw, and all outside a `<LiteScope>`, the toolkit draws.
import {
  cloneElement,
  createContext,
  Fragment,
  isValidElement,
  useCallback,
  useContext,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ChangeEvent,
  type ComponentType,
  type FocusEvent,
  type KeyboardEvent,
  type TouchEvent,
  type MouseEvent,
  type ReactElement,
  type ReactNode,
  type Ref,
  type SyntheticEvent,
} from "react";
import { __unsafe_useEmotionCache } from "@emotion/react";
import { useTheme } from "@mui/material/styles";
import Box from "@mui/material/Box";
import Checkbox from "@mui/material/Checkbox";
import Chip from "@mui/material/Chip";
import IconButton from "@mui/material/IconButton";
import Link from "@mui/material/Link";
import TableCell from "@mui/material/TableCell";
import TableRow from "@mui/material/TableRow";
import Typography from "@mui/material/Typography";
import TouchRippleDeclared, { type TouchRippleActions } from "@mui/material/ButtonBase/TouchRipple";
import { focusVisible } from "./focusVisible";

type Props = Record<string, unknown>;
type Classes = readonly string[];

// Declared as a bare render function, exported as the component it is.
const TouchRipple = TouchRippleDeclared as unknown as ComponentType<{ ref: Ref<TouchRippleActions | null>; center: boolean }>;

/// A kind of toolkit component `<Lite>` can draw.
interface Kind {
  /// The props that decide the classes.
  look: readonly string[];
  /// The other props it draws.
  carried: readonly string[];
  /// What else of the props decides the classes.
  derived?: (props: Props) => unknown;
  /// Props it draws only when given.
  requires?: readonly string[];
  /// Whether it draws these props (beyond their names).
  accepts?: (props: Props) => boolean;
  /// Where the toolkit's drawing of it belongs, for reading its classes.
  sampleIn?: (sample: ReactElement) => ReactElement;
  /// The classes of a drawn instance, by its root element; null where it is not drawn as expected.
  capture(root: Element, props: Props): Classes | null;
  draw(props: Props, classes: Classes, type: unknown): ReactElement;
}

/// Classes per theme and style cache: the same look has other classes under another of either. A
/// theme provider hands out its own shallow copy of the theme; the palette stands for the theme
/// it was made from, as each made theme has its own. A look whose drawing could not be read
/// holds null: the toolkit draws it.
type Store = Map<string, Classes | null>;
const stores = new WeakMap<object, WeakMap<object, Store>>();
const NO_CACHE = {};

function useStore(): Store {
  const theme = useTheme().palette as object;
  const cache = (__unsafe_useEmotionCache() as object | null) ?? NO_CACHE;
  let byCache = stores.get(theme);
  if (!byCache) stores.set(theme, (byCache = new WeakMap()));
  let store = byCache.get(cache);
  if (!store) byCache.set(cache, (store = new Map()));
  return store;
}

const classOf = (element: Element | null) => element?.getAttribute("class") ?? "";

/// The key of an element's look, or null where it has a prop its kind does not draw (or a look
/// that does not stringify faithfully, such as a style function).
function lookKey(name: string, kind: Kind, props: Props): string | null {
  const known = knownProps(kind);
  for (const prop in props) if (props[prop] !== undefined && !known.has(prop)) return null;
  if (kind.requires?.some((prop) => props[prop] === undefined)) return null;
  if (kind.accepts && !kind.accepts(props)) return null;
  let key = name;
  for (const prop of kind.look) {
    const part = lookPart(props[prop]);
    if (part === null) return null;
    key += `\u0001${part}`;
  }
  return kind.derived ? `${key}\u0001${String(kind.derived(props))}` : key;
}

const known = new WeakMap<Kind, ReadonlySet<string>>();

function knownProps(kind: Kind): ReadonlySet<string> {
  let props = known.get(kind);
  if (!props) known.set(kind, (props = new Set([...kind.look, ...kind.carried])));
  return props;
}

function lookPart(value: unknown): string | null {
  switch (typeof value) {
    case "undefined":
      return "";
    case "string":
      return `s${value}`;
    case "number":
    case "boolean":
      return `${typeof value}${String(value)}`;
    case "object": {
      if (value === null) return "null";
      // A chip's icon.
      if (isValidElement(value)) return kindOf(value.type)?.kind === iconKind ? lookKey("icon", iconKind, value.props as Props) : null;
      let faithful = true;
      const text = JSON.stringify(value, (_key, inner: unknown) => {
        if (typeof inner === "function" || isValidElement(inner)) faithful = false;
        return inner;
      });
      return faithful ? `o${text}` : null;
    }
    default:
      return null;
  }
}

/// Where `<Lite>` elements learn the classes of looks not seen yet: the toolkit draws each once,
/// hidden, after the scope's content; its classes are read as it mounts and every `<Lite>` of the
/// scope is drawn again before the page paints.
interface Scope {
  store: Store;
  /// Looks to draw, by key.
  wanted: Map<string, { kind: Kind; element: ReactElement<Props> }>;
  want(): void;
}

const ScopeContext = createContext<Scope | null>(null);

/// `learning` holds while a drawing of the scope is about to be followed by another with what it
/// learns, so work that waits for the final drawing (measuring it) can skip this one; `onLearnt`
/// runs once that drawing is in the page.
export function LiteScope({ children, learning, onLearnt }: { children: ReactNode; learning?: { current: boolean }; onLearnt?: () => void }) {
  const store = useStore();
  const [version, setVersion] = useState(0);
  const wanted = useRef<Scope["wanted"]>(new Map()).current;
  // A new value on each version: the scope's `<Lite>` elements draw again with what was learnt.
  const scope = useMemo<Scope>(() => ({ store, wanted, want: () => setVersion((count) => count + 1) }), [store, wanted, version]);
  return (
    <ScopeContext.Provider value={scope}>
      {children}
      <Samples scope={scope} learning={learning} onLearnt={onLearnt} />
    </ScopeContext.Provider>
  );
}

interface SamplesProps {
  scope: Scope;
  learning?: { current: boolean };
  onLearnt?: () => void;
}

function Samples({ scope, learning, onLearnt }: SamplesProps) {
  const { store, wanted } = scope;
  const drewSamples = useRef(false);
  const samples = [...wanted].map(([key, { kind, element }]) => {
    const sample = cloneElement(element, {
      children: null,
      ref: (node: Element | null) => {
        if (!node || store.has(key)) return;
        store.set(key, kind.capture(node, element.props));
        wanted.delete(key);
      },
    });
    return <Fragment key={key}>{kind.sampleIn ? kind.sampleIn(sample) : sample}</Fragment>;
  });
  if (learning) learning.current = samples.length > 0;
  useLayoutEffect(() => {
    if (samples.length > 0) scope.want();
    else if (drewSamples.current) onLearnt?.();
    drewSamples.current = samples.length > 0;
  });
  return samples.length > 0 ? <div hidden>{samples}</div> : null;
}

/// Asks the scope to learn a look once this drawing is committed.
function Want({ scope }: { scope: Scope }) {
  // Once, as it mounts: the scope draws again anyway until the look is learnt.
  useLayoutEffect(() => scope.want(), []);
  return null;
}

/// Draws `children`, a toolkit element, as plain elements with the classes of its look. Props
/// given to `<Lite>` itself (as a tooltip adds them) go to the element. Outside a `<LiteScope>`,
/// and for looks it cannot draw, the toolkit draws it.
export function Lite({ children, ...added }: { children: ReactElement } & Props) {
  const scope = useContext(ScopeContext);
  const element = children as ReactElement<Props>;
  const found = kindOf(element.type);
  const props = Object.keys(added).length > 0 ? { ...element.props, ...added } : element.props;
  const key = scope && found ? lookKey(found.name, found.kind, props) : null;
  if (!scope || !found || key === null) return cloneElement(element, added);
  const classes = scope.store.get(key);
  if (classes === null) return cloneElement(element, added);
  // A look not learnt yet is drawn without classes this once, in the same elements, so nothing
  // inside it mounts anew when the classes arrive before the page paints.
  if (!classes && !scope.wanted.has(key)) scope.wanted.set(key, { kind: found.kind, element: cloneElement(element, added) });
  // The same keyed element either way, so React keeps it when the request goes.
  const drawn = <Fragment key="drawn">{found.kind.draw(props, classes ?? UNKNOWN, element.type)}</Fragment>;
  return classes ? drawn : [drawn, <Want key="want" scope={scope} />];
}

const UNKNOWN: Classes = [];

/// A child drawn the same way where it is a toolkit element `<Lite>` knows.
function liteChild(child: unknown): ReactNode {
  if (isValidElement(child) && kindOf(child.type)) return <Lite>{child}</Lite>;
  return child as ReactNode;
}

// Icons made by the toolkit's icon factory: a memo of a forward-ref whose render gives the
// `SvgIcon` with the icon's path.
interface IconType {
  type?: { render?: ((props: Props, ref: null) => ReactElement<Props>) & { muiName?: string } };
}
const iconParts = new WeakMap<object, { testId: unknown; path: ReactNode }>();

function partsOf(type: IconType) {
  let parts = iconParts.get(type);
  if (!parts) {
    const drawn = type.type!.render!({}, null);
    parts = { testId: drawn.props["data-testid"], path: drawn.props.children as ReactNode };
    iconParts.set(type, parts);
  }
  return parts;
}

const iconKind: Kind = {
  look: ["fontSize", "color", "htmlColor", "sx", "className"],
  carried: ["ref"],
  capture: (root) => [classOf(root)],
  draw: (props, [root], type) => {
    const { testId, path } = partsOf(type as IconType);
    return (
      <svg
        className={root}
        focusable="false"
        color={props.htmlColor as string | undefined}
        aria-hidden
        viewBox="0 0 24 24"
        data-testid={testId as string | undefined}
        ref={props.ref as Ref<SVGSVGElement>}
      >
        {path}
      </svg>
    );
  },
};

/// What a lazily mounted tooltip gives its anchor.
const TOOLTIP_PROPS = ["aria-label", "aria-labelledby", "aria-describedby", "title", "onPointerEnter", "onPointerLeave", "onFocus", "onBlur", "ref"];
const BUTTON_PROPS = [...TOOLTIP_PROPS, "aria-haspopup", "onClick", "children", "tabIndex"];

const iconButtonKind: Kind = {
  look: ["size", "color", "disabled", "className", "edge", "sx"],
  carried: BUTTON_PROPS,
  capture: (root) => [classOf(root)],
  draw: (props, [root]) => (
    <LiteButton {...carried(props, BUTTON_PROPS)} className={root} native center focusRipple disabled={props.disabled === true}>
      {liteChild(props.children)}
    </LiteButton>
  ),
};

const chipClickable = (props: Props) => (props.clickable !== false && props.onClick ? true : props.clickable === true);

const chipKind: Kind = {
  look: ["size", "variant", "color", "sx", "className", "icon", "clickable"],
  carried: ["label", "onClick", "tabIndex", ...TOOLTIP_PROPS],
  derived: chipClickable,
  capture: (root) => [classOf(root), classOf(root.querySelector(":scope > .MuiChip-label")), classOf(root.querySelector(":scope > svg"))],
  draw: (props, [root, label, icon]) => {
    const iconElement = props.icon as ReactElement<Props> | undefined;
    const content = (
      <>
        {iconElement && drawIcon(iconElement, icon)}
        <span className={label}>{props.label as ReactNode}</span>
      </>
    );
    const rest = carried(props, TOOLTIP_PROPS);
    if (!chipClickable(props))
      return (
        <div className={root} {...rest}>
          {content}
        </div>
      );
    return (
      <LiteButton
        {...rest}
        tabIndex={props.tabIndex as number | undefined}
        onClick={props.onClick as LiteButtonProps["onClick"]}
        className={root}
        focusClass="Mui-focusVisible"
      >
        {content}
      </LiteButton>
    );
  },
};

/// A chip's icon: the classes the chip gave it, the icon's own path.
function drawIcon(element: ReactElement<Props>, classes: string) {
  const { testId, path } = partsOf(element.type as IconType);
  return (
    <svg className={classes} focusable="false" aria-hidden viewBox="0 0 24 24" data-testid={testId as string | undefined}>
      {path}
    </svg>
  );
}

const TEXT_PROPS = ["children", ...TOOLTIP_PROPS];

/// The toolkit's element for each text variant (its default mapping); others are spans.
const VARIANT_TAGS: Record<string, string> = { h1: "h1", h2: "h2", h3: "h3", h4: "h4", h5: "h5", h6: "h6", subtitle1: "h6", subtitle2: "h6", body1: "p", body2: "p", inherit: "p" };

function textKind(tagOf: (props: Props) => string): Kind {
  return {
    look: ["variant", "color", "noWrap", "component", "className", "sx"],
    carried: TEXT_PROPS,
    capture: (root, props) => (root.tagName.toLowerCase() === tagOf(props) ? [classOf(root)] : null),
    draw: (props, [root]) => {
      const Tag = tagOf(props) as "span";
      return (
        <Tag className={root} {...carried(props, TEXT_PROPS)}>
          {props.children as ReactNode}
        </Tag>
      );
    },
  };
}

const typographyKind = textKind((props) => (props.component as string | undefined) ?? VARIANT_TAGS[(props.variant as string | undefined) ?? "body1"] ?? "span");
const boxKind: Kind = { ...textKind((props) => (props.component as string | undefined) ?? "div"), look: ["sx", "component", "className"] };

const LINK_PROPS = ["href", "onClick", "children", "ref", "tabIndex"];

const linkKind: Kind = {
  look: ["underline", "color", "noWrap", "className", "variant"],
  carried: LINK_PROPS,
  capture: (root) => [classOf(root)],
  draw: (props, [root]) => <LiteLink {...carried(props, LINK_PROPS)} className={root} />,
};

const ROW_PROPS = ["children", "ref", "tabIndex", "aria-rowindex", "aria-label", "data-row-id", "onClick", "onKeyDown"];

// Rows and cells of a table body only: the head gives them other classes. A cell's classes depend
// on the table's size and padding and the body's variant where it leaves them to those, so all
// three must be given.
const tableRowKind: Kind = {
  look: ["hover", "selected", "className"],
  carried: ROW_PROPS,
  capture: (root) => [classOf(root)],
  sampleIn: (sample) => (
    <table>
      <tbody>{sample}</tbody>
    </table>
  ),
  draw: (props, [root]) => (
    <tr className={root} {...carried(props, ROW_PROPS)}>
      {props.children as ReactNode}
    </tr>
  ),
};

const tableCellKind: Kind = {
  look: ["size", "padding", "variant", "className", "align"],
  carried: ["children", "ref", "colSpan"],
  requires: ["size", "padding", "variant"],
  capture: (root) => [classOf(root)],
  sampleIn: (sample) => (
    <table>
      <tbody>
        <tr>{sample}</tr>
      </tbody>
    </table>
  ),
  draw: (props, [root]) => (
    <td className={root} colSpan={props.colSpan as number | undefined} ref={props.ref as Ref<HTMLTableCellElement>}>
      {props.children as ReactNode}
    </td>
  ),
};

// A checkbox's icon is the toolkit's own, so its path is read off the drawing as well.
const checkboxKind: Kind = {
  look: ["size", "checked", "disabled", "indeterminate", "color"],
  carried: ["onChange", "slotProps"],
  accepts: (props) => {
    const slots = props.slotProps as { input?: Props } | undefined;
    return !slots || (Object.keys(slots).join() === "input" && Object.keys(slots.input ?? {}).every((name) => name === "aria-label" || name === "tabIndex"));
  },
  capture: (root) => {
    const input = root.querySelector(":scope > input");
    const icon = root.querySelector(":scope > svg");
    const path = icon?.querySelector(":scope > path");
    if (!input || !icon || !path || icon.children.length !== 1) return null;
    return [classOf(root), classOf(input), classOf(icon), path.getAttribute("d") ?? "", icon.getAttribute("data-testid") ?? ""];
  },
  draw: (props, [root, input, icon, path, testId]) => {
    const onChange = props.onChange as ((event: ChangeEvent<HTMLInputElement>, checked: boolean) => void) | undefined;
    const inputProps = (props.slotProps as { input?: Props } | undefined)?.input;
    const label = inputProps?.["aria-label"] as string | undefined;
    return (
      <LiteButton className={root} around center focusRipple disabled={props.disabled === true}>
        <input
          className={input}
          type="checkbox"
          checked={props.checked as boolean | undefined}
          disabled={props.disabled as boolean | undefined}
          aria-label={label}
          tabIndex={inputProps?.tabIndex as number | undefined}
          data-indeterminate={props.indeterminate === true}
          onChange={(event) => onChange?.(event, event.target.checked)}
        />
        <svg className={icon} focusable="false" aria-hidden viewBox="0 0 24 24" data-testid={testId || undefined}>
          <path d={path} />
        </svg>
      </LiteButton>
    );
  },
};

const kinds = new Map<unknown, { name: string; kind: Kind }>([
  [Checkbox, { name: "Checkbox", kind: checkboxKind }],
  [IconButton, { name: "IconButton", kind: iconButtonKind }],
  [Chip, { name: "Chip", kind: chipKind }],
  [Typography, { name: "Typography", kind: typographyKind }],
  [Box, { name: "Box", kind: boxKind }],
  [Link, { name: "Link", kind: linkKind }],
  [TableRow, { name: "TableRow", kind: tableRowKind }],
  [TableCell, { name: "TableCell", kind: tableCellKind }],
]);

function kindOf(type: unknown): { name: string; kind: Kind } | null {
  const known = kinds.get(type);
  if (known) return known;
  const icon = type as IconType | null;
  if (typeof icon?.type?.render === "function" && icon.type.render.muiName === "SvgIcon") return { name: "icon", kind: iconKind };
  return null;
}

function carried(props: Props, names: readonly string[]): Props {
  const result: Props = {};
  for (const name of names) if (props[name] !== undefined) result[name] = props[name];
  return result;
}

interface LiteButtonProps {
  className: string;
  children: ReactNode;
  disabled?: boolean;
  /// A native button; otherwise a `div` with the button role that Enter and Space click.
  native?: boolean;
  /// A `span` around a control of its own (a checkbox's input): only the ripple and focus state.
  around?: boolean;
  /// The ripple starts from the centre.
  center?: boolean;
  /// The ripple pulses while the keyboard focus is on it.
  focusRipple?: boolean;
  /// Added beside the state class while the keyboard focus is on it.
  focusClass?: string;
  /// Its place in the Tab order while enabled (0 unless given).
  tabIndex?: number;
  onClick?: (event: MouseEvent<HTMLElement>) => void;
  onFocus?: (event: FocusEvent) => void;
  onBlur?: (event: FocusEvent) => void;
  ref?: Ref<HTMLElement>;
  [attribute: string]: unknown;
}

/// The toolkit's ripple, mounted on first use as the toolkit does, without an effect per button:
/// what it was asked to do before it mounted runs as it mounts.
function useRipple() {
  const [mounted, setMounted] = useState(false);
  const actions = useRef<TouchRippleActions | null>(null);
  const waiting = useRef<((ripple: TouchRippleActions) => void) | null>(null);
  const ref = useCallback((ripple: TouchRippleActions | null) => {
    actions.current = ripple;
    const action = waiting.current;
    waiting.current = null;
    if (ripple && action) action(ripple);
  }, []);
  const run = (action: (ripple: TouchRippleActions) => void) => {
    if (actions.current) return action(actions.current);
    waiting.current = action;
    setMounted(true);
  };
  return {
    mounted,
    ref,
    start: (event: SyntheticEvent) => run((ripple) => ripple.start(event)),
    pulsate: () => run((ripple) => ripple.pulsate()),
    // Nothing to stop before it mounted.
    stop: (event: SyntheticEvent, then?: () => void) => (actions.current ? actions.current.stop(event, then) : then?.()),
  };
}

/// The toolkit's button base at rest, with its ripple (mounted on first use, as the toolkit
/// does) and keyboard focus state.
function LiteButton({ className, children, disabled = false, native = false, around = false, center = false, focusRipple = false, focusClass, tabIndex = 0, onClick, onFocus, onBlur, ref, ...rest }: LiteButtonProps) {
  const ripple = useRipple();
  const [visible, setVisible] = useState(false);
  if (disabled && visible) setVisible(false);

  const start = (event: MouseEvent) => ripple.start(event);
  const stop = (event: MouseEvent | FocusEvent) => ripple.stop(event);
  const classes = visible ? `${className} Mui-focusVisible${focusClass ? ` ${focusClass}` : ""}` : className;
  const shared = {
    ...rest,
    className: classes,
    ref: ref as Ref<never>,
    onMouseDown: start,
    onMouseUp: stop,
    onMouseLeave: (event: MouseEvent) => {
      if (visible) event.preventDefault();
      stop(event);
    },
    onDragLeave: stop,
    onContextMenu: stop,
    onTouchStart: (event: TouchEvent) => ripple.start(event),
    onTouchEnd: (event: TouchEvent) => ripple.stop(event),
    onTouchMove: (event: TouchEvent) => ripple.stop(event),
    onFocus: (event: FocusEvent) => {
      if (focusVisible(event.target)) {
        setVisible(true);
        if (focusRipple) ripple.pulsate();
      }
      onFocus?.(event);
    },
    onBlur: (event: FocusEvent) => {
      onBlur?.(event);
      stop(event);
      if (!focusVisible(event.target)) setVisible(false);
    },
    onClick: (event: MouseEvent<HTMLElement>) => {
      if (disabled) {
        event.preventDefault();
        return;
      }
      onClick?.(event);
    },
  };
  // Space on a focused button presses the ripple and lets it pulse again.
  const onSpaceDown = (event: KeyboardEvent) => {
    if (focusRipple && visible && !event.repeat && event.key === " ") ripple.stop(event, () => ripple.start(event));
  };
  const onSpaceUp = (event: KeyboardEvent) => {
    if (focusRipple && visible && event.key === " " && !event.defaultPrevented) ripple.stop(event, () => ripple.pulsate());
  };
  const content = (
    <>
      {children}
      {ripple.mounted && !disabled && <TouchRipple ref={ripple.ref} center={center} />}
    </>
  );
  if (around)
    return (
      <span {...shared}>
        {content}
      </span>
    );
  if (native)
    return (
      <button {...shared} tabIndex={disabled ? -1 : tabIndex} type="button" disabled={disabled} onKeyDown={onSpaceDown} onKeyUp={onSpaceUp}>
        {content}
      </button>
    );
  return (
    <div
      {...shared}
      tabIndex={disabled ? -1 : tabIndex}
      role="button"
      aria-disabled={disabled || undefined}
      onKeyDown={(event: KeyboardEvent<HTMLElement>) => {
        if (disabled) return;
        onSpaceDown(event);
        if (event.target !== event.currentTarget) return;
        if (event.key === " ") event.preventDefault();
        else if (event.key === "Enter") {
          event.preventDefault();
          event.currentTarget.click();
        }
      }}
      onKeyUp={(event: KeyboardEvent<HTMLElement>) => {
        if (disabled) return;
        onSpaceUp(event);
        if (event.target === event.currentTarget && event.key === " " && !event.defaultPrevented) event.currentTarget.click();
      }}
    >
      {content}
    </div>
  );
}

/// The toolkit's link at rest, with its keyboard focus state.
function LiteLink({ className, children, ...rest }: { className: string; children?: ReactNode; [attribute: string]: unknown }) {
  const [visible, setVisible] = useState(false);
  return (
    <a
      {...rest}
      className={visible ? `${className} Mui-focusVisible` : className}
      onFocus={(event) => {
        if (focusVisible(event.target)) setVisible(true);
      }}
      onBlur={(event) => {
        if (!focusVisible(event.target)) setVisible(false);
      }}
    >
      {children}
    </a>
  );
}
