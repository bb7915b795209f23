// The page's own controls for what is drawn by the hundred or anew with every return to the
// projects view (the table's rows, the statistics cards, the Action Center): plain elements with
// the classes of one static stylesheet (controlStyles.ts), so drawing them makes no style work.
// They look and behave as the toolkit's controls they stand in for, and pass on every other prop
// (`tabIndex`, `aria-*`, `data-*`, handlers) to the element that takes the focus.
import {
  createElement,
  memo,
  useId,
  useState,
  type ChangeEvent,
  type CSSProperties,
  type HTMLAttributes,
  type InputHTMLAttributes,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
  type Ref,
} from "react";
import GlobalStyles from "@mui/material/GlobalStyles";
import { controlStyles, type ControlColor, type TextVariant } from "./controlStyles";
import { CheckBox, CheckBoxOutlineBlank, IndeterminateCheckBox, type IconDrawing } from "./iconPaths";
import { swallow, useLazyTooltip, withAnchor } from "./LazyTooltip";

/// The stylesheet, once at the page's root.
export function ControlStyles() {
  return <GlobalStyles styles={controlStyles} />;
}

function classes(...names: (string | false | null | undefined)[]): string {
  let text = "";
  for (const name of names) if (name) text = text ? `${text} ${name}` : name;
  return text;
}

export type IconColor = ControlColor | "disabled" | "action" | "inherit";

export interface IconProps {
  drawing: IconDrawing;
  fontSize?: "small" | "medium" | "inherit";
  color?: IconColor;
  /// A colour of its own, as the `color` attribute.
  htmlColor?: string;
  className?: string;
  style?: CSSProperties;
}

/// Kept as drawn while its props stay: rows redraw their icons by the dozen.
export const Icon = memo(function Icon({ drawing, fontSize = "medium", color, htmlColor, className, style }: IconProps) {
  return (
    <svg
      className={classes("q-icon", fontSize === "small" && "q-small", fontSize === "inherit" && "q-inherit-size", color && color !== "inherit" && `q-c-${color}`, className)}
      focusable="false"
      aria-hidden="true"
      viewBox="0 0 24 24"
      color={htmlColor}
      style={style}
    >
      {drawing.map(([tag, attributes], index) => createElement(tag, { key: index, ...attributes }))}
    </svg>
  );
});

/// What a control's tooltip is: a description of the control (the default) or its name.
interface Tooltipped {
  tooltip?: ReactNode;
  tooltipNames?: boolean;
}

type ButtonProps = Omit<HTMLAttributes<HTMLButtonElement>, "color" | "onClick"> &
  Tooltipped & {
    disabled?: boolean;
    ref?: Ref<HTMLButtonElement>;
  };

export interface IconButtonProps extends ButtonProps {
  size?: "small" | "medium";
  color?: ControlColor;
  onClick?: (event: MouseEvent<HTMLButtonElement>) => void;
}

export function IconButton({ tooltip, tooltipNames = false, size = "small", color, disabled = false, className, onClick, children, ...rest }: IconButtonProps) {
  const { anchorProps, tooltip: shown } = useLazyTooltip(tooltip ?? null, !tooltipNames);
  return (
    <>
      <button
        type="button"
        {...withAnchor(rest, anchorProps)}
        className={classes("q-button q-icon-button", size === "small" && "q-small", color && `q-c-${color}`, className)}
        aria-disabled={disabled || undefined}
        onClick={disabled ? swallow : onClick}
      >
        {children}
      </button>
      {shown}
    </>
  );
}

/// A click or Enter on a chip, with the modifier keys held.
export type ChipActivation = MouseEvent<HTMLButtonElement> | KeyboardEvent<HTMLButtonElement>;

export interface ChipProps extends Omit<ButtonProps, "children"> {
  label: ReactNode;
  color?: ControlColor;
  icon?: IconDrawing;
  /// Makes it a button.
  onClick?: (event: ChipActivation) => void;
  /// The fill, which hover and keyboard focus replace as on the toolkit's chips.
  fill?: string;
}

/// An outlined small chip; with `onClick` a button that Enter and Space press, modifiers kept.
export function Chip({ label, color, icon, onClick, fill, tooltip, tooltipNames = false, disabled = false, className, style, onKeyDown, ...rest }: ChipProps) {
  const { anchorProps, tooltip: shown } = useLazyTooltip(tooltip ?? null, !tooltipNames);
  const look = classes("q-chip", color && `q-c-${color}`, onClick && "q-button", className);
  const filled = fill ? ({ ...style, "--q-fill": fill } as CSSProperties) : style;
  const content = (
    <>
      {icon && <Icon drawing={icon} />}
      <span className="q-chip-label">{label}</span>
    </>
  );
  if (!onClick)
    return (
      <>
        <div {...withAnchor(rest as HTMLAttributes<HTMLDivElement>, anchorProps)} className={look} style={filled}>
          {content}
        </div>
        {shown}
      </>
    );
  return (
    <>
      <button
        type="button"
        {...withAnchor(rest, anchorProps)}
        className={look}
        style={filled}
        aria-disabled={disabled || undefined}
        onClick={disabled ? swallow : onClick}
        onKeyDown={(event) => {
          onKeyDown?.(event);
          // Enter presses it here, with the modifiers the browser's own press may not carry.
          if (event.key !== "Enter" || event.defaultPrevented || event.target !== event.currentTarget) return;
          event.preventDefault();
          if (!disabled) onClick(event);
        }}
      >
        {content}
      </button>
      {shown}
    </>
  );
}

export interface CheckboxProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "onChange" | "size" | "type">, Tooltipped {
  checked: boolean;
  indeterminate?: boolean;
  onChange?: (event: React.ChangeEvent<HTMLInputElement>, checked: boolean) => void;
  ref?: Ref<HTMLInputElement>;
}

/// A small checkbox; every prop but the look goes to its input. Disabled, it keeps the focus as
/// the buttons do, and its tooltip can say why.
export function Checkbox({ checked, indeterminate = false, disabled = false, tooltip, tooltipNames = false, onChange, onClick, className, ...rest }: CheckboxProps) {
  const { anchorProps, tooltip: shown } = useLazyTooltip(tooltip ?? null, !tooltipNames);
  return (
    <span className={classes("q-checkbox", (checked || indeterminate) && "q-checked", disabled && "q-disabled", className)}>
      <input
        {...withAnchor(rest, anchorProps)}
        className="q-checkbox-input"
        type="checkbox"
        checked={checked}
        aria-disabled={disabled || undefined}
        data-indeterminate={indeterminate}
        onClick={disabled ? swallow : onClick}
        // The browser undoes a swallowed click's tick, but the change is reported first.
        onChange={(event) => {
          if (!disabled) onChange?.(event, event.target.checked);
        }}
      />
      <Icon drawing={indeterminate ? IndeterminateCheckBox : checked ? CheckBox : CheckBoxOutlineBlank} fontSize="small" />
      {shown}
    </span>
  );
}

export interface TextProps extends Omit<HTMLAttributes<HTMLElement>, "color"> {
  variant?: TextVariant;
  /// "text.primary", "text.secondary" or a colour of its own.
  color?: string;
  noWrap?: boolean;
  component?: "span" | "p" | "div" | "h2" | "h6" | "li";
  ref?: Ref<HTMLElement>;
}

/// Text in one of the theme's variants; a `span` unless told otherwise.
export function Text({ variant = "body1", color, noWrap = false, component: Tag = "span", className, style, ...rest }: TextProps) {
  const named = color === "text.primary" || color === "text.secondary";
  return (
    <Tag
      {...(rest as HTMLAttributes<HTMLElement>)}
      className={classes("q-text", `q-text-${variant}`, named && `q-${color.replace(".", "-")}`, noWrap && "q-nowrap", className)}
      style={color && !named ? { ...style, color } : style}
    />
  );
}

export interface BadgeProps {
  color: "primary" | "info";
  /// A dot without content, or a count.
  variant: "dot" | "standard";
  invisible?: boolean;
  content?: ReactNode;
  children: ReactNode;
}

/// A badge at the top right corner of its child, scaling in and out as it shows and hides.
export function Badge({ color, variant, invisible = false, content, children }: BadgeProps) {
  return (
    <span className="q-badge-root">
      {children}
      <span aria-hidden="true" className={classes("q-badge", `q-badge-${variant}`, `q-c-${color}`, invisible && "q-invisible")}>
        {variant === "dot" ? null : content}
      </span>
    </span>
  );
}

/// The room a count badge takes past its child's right edge, to stand after the control that
/// holds the badge, so that what follows it stays clear of it.
export function BadgeRoom({ content }: { content: string }) {
  return <span aria-hidden="true" className="q-badge q-badge-standard q-badge-room" data-content={content} />;
}

export interface ToggleItem<T extends string> {
  value: T;
  /// The button's content, which names it.
  content: ReactNode;
  /// The button's description; a disabled button keeps the focus and tells it too.
  tooltip: string;
  disabled?: boolean;
}

const NAVIGATION_KEYS = new Set(["ArrowLeft", "ArrowRight", "Home", "End"]);

/// Small toggle buttons joined into one bar, at most one pressed. A click on the pressed one
/// releases it (`onChange(null)`). The bar is one Tab stop (the last focused button, else the
/// pressed one, else the first enabled); Left and Right move among the buttons, wrapping around,
/// and Home and End go to the ends. Disabled buttons are reached too, to tell why they are.
export function ToggleGroup<T extends string>({
  items,
  value,
  onChange,
}: {
  items: readonly ToggleItem<T>[];
  value: T | null;
  onChange: (value: T | null) => void;
}) {
  const [focused, setFocused] = useState<T | null>(null);
  const present = (candidate: T | null) => items.some((item) => item.value === candidate);
  const stop = present(focused) ? focused : present(value) ? value : ((items.find((item) => !item.disabled) ?? items[0])?.value ?? null);
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.defaultPrevented || event.altKey || event.shiftKey || event.ctrlKey || event.metaKey || !NAVIGATION_KEYS.has(event.key)) return;
    const buttons = [...event.currentTarget.querySelectorAll<HTMLButtonElement>("button.q-toggle")];
    if (buttons.length === 0) return;
    event.preventDefault();
    const last = buttons.length - 1;
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next =
      event.key === "Home" ? 0 : event.key === "End" ? last : event.key === "ArrowRight" ? (at + 1) % buttons.length : at <= 0 ? last : at - 1;
    buttons[next].focus();
  };
  return (
    <div role="group" className="q-toggle-group" onKeyDown={onKeyDown}>
      {items.map((item, index) => (
        <JoinedToggle
          key={item.value}
          item={item}
          place={index === 0 ? "q-first" : index === items.length - 1 ? "q-last" : "q-middle"}
          pressed={item.value === value}
          tabStop={item.value === stop}
          onFocus={setFocused}
          onClick={() => onChange(item.value === value ? null : item.value)}
        />
      ))}
    </div>
  );
}

function JoinedToggle<T extends string>({
  item,
  place,
  pressed,
  tabStop,
  onFocus,
  onClick,
}: {
  item: ToggleItem<T>;
  place: string;
  pressed: boolean;
  tabStop: boolean;
  onFocus: (value: T) => void;
  onClick: () => void;
}) {
  const { anchorProps, tooltip } = useLazyTooltip(item.tooltip, true);
  return (
    <>
      <button
        type="button"
        {...withAnchor({ onFocus: () => onFocus(item.value) }, anchorProps)}
        className={classes("q-button q-toggle", place)}
        value={item.value}
        aria-pressed={pressed}
        aria-disabled={item.disabled || undefined}
        tabIndex={tabStop ? 0 : -1}
        onClick={item.disabled ? swallow : onClick}
      >
        {item.content}
      </button>
      {tooltip}
    </>
  );
}

const MAIN_BUTTON = 0;
const MIDDLE_BUTTON = 1;

export interface ExternalLinkProps extends Omit<HTMLAttributes<HTMLAnchorElement>, "onClick"> {
  href: string;
  /// Opens the address outside the page; the page itself never navigates.
  onOpen: (url: string) => void;
  noWrap?: boolean;
  ref?: Ref<HTMLAnchorElement>;
}

/// A link that opens its address through `onOpen` on a click (with any modifier) and a middle
/// click, and never lets the page follow it or open another page.
export function ExternalLink({ href, onOpen, noWrap = false, className, onAuxClick, ...rest }: ExternalLinkProps) {
  const open = (event: MouseEvent<HTMLAnchorElement>) => {
    if (event.button !== MAIN_BUTTON && event.button !== MIDDLE_BUTTON) return;
    event.preventDefault();
    onOpen(href);
  };
  return (
    <a
      {...rest}
      href={href}
      className={classes("q-link", noWrap && "q-nowrap", className)}
      onClick={open}
      onAuxClick={(event) => {
        onAuxClick?.(event);
        open(event);
      }}
    />
  );
}

export interface TextInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "size" | "className" | "style"> {
  /// The field's name, drawn in its outline.
  label: string;
  value: string;
  onChange: (event: ChangeEvent<HTMLInputElement>) => void;
  /// A line under the field, which describes it.
  helperText?: ReactNode;
  /// The look of the field's box (`className`, `style`); every other prop goes to its input.
  className?: string;
  style?: CSSProperties;
  ref?: Ref<HTMLInputElement>;
}

/// An outlined small text field of one line, as the toolkit's, for forms drawn by the dozen (the
/// label manager's rows).
export function TextInput({ label, value, helperText, className, style, id: given, ...rest }: TextInputProps) {
  const made = useId();
  const id = given ?? made;
  const helper = helperText === undefined || helperText === null || helperText === "" ? null : `${id}-helper-text`;
  return (
    <div className={classes("q-field", value !== "" && "q-filled", className)} style={style}>
      <label className="q-field-label" htmlFor={id} id={`${id}-label`}>
        {label}
      </label>
      <div className="q-field-box">
        <input type="text" aria-describedby={helper ?? undefined} {...rest} id={id} className="q-field-input" value={value} />
        <fieldset aria-hidden="true" className="q-field-outline">
          <legend>
            <span>{label}</span>
          </legend>
        </fieldset>
      </div>
      {helper !== null && (
        <p className="q-field-helper" id={helper}>
          {helperText}
        </p>
      )}
    </div>
  );
}

export interface TabItem<T extends string> {
  value: T;
  label: string;
}

const TAB_KEYS = new Set(["ArrowLeft", "ArrowRight", "Home", "End"]);

/// Tabs of equal width over the whole row, as the toolkit's full-width tabs: the chosen one is the
/// Tab stop; Left and Right move the focus among them, wrapping around, Home and End to the ends,
/// and Enter, Space or a click chooses.
export function TabBar<T extends string>({ items, value, onChange }: { items: readonly TabItem<T>[]; value: T; onChange: (value: T) => void }) {
  const at = items.findIndex((item) => item.value === value);
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.altKey || event.ctrlKey || event.metaKey || !TAB_KEYS.has(event.key)) return;
    const tabs = [...event.currentTarget.querySelectorAll<HTMLButtonElement>("[role=tab]")];
    const from = tabs.indexOf(document.activeElement as HTMLButtonElement);
    if (from < 0) return;
    event.preventDefault();
    const last = tabs.length - 1;
    const next = event.key === "Home" ? 0 : event.key === "End" ? last : event.key === "ArrowRight" ? (from === last ? 0 : from + 1) : from === 0 ? last : from - 1;
    tabs[next].focus();
  };
  const share = 100 / items.length;
  return (
    <div className="q-tabs">
      <div role="tablist" className="q-tab-list" onKeyDown={onKeyDown}>
        {items.map((item) => {
          const chosen = item.value === value;
          return (
            <button key={item.value} type="button" role="tab" aria-selected={chosen} tabIndex={chosen ? 0 : -1} className="q-button q-tab" onClick={() => !chosen && onChange(item.value)}>
              {item.label}
            </button>
          );
        })}
      </div>
      {at >= 0 && <span className="q-tab-indicator" style={{ left: `${at * share}%`, width: `${share}%` }} />}
    </div>
  );
}
