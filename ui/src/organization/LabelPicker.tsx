// Pickers of label definitions that also accept typed text; typed labels are created on save.
import Autocomplete from "@mui/material/Autocomplete";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import { memo, useMemo, useRef, useState, type HTMLAttributes, type Key, type MouseEvent, type ReactNode } from "react";
import type { MetadataDefinition } from "../shell/records";
import { sortDefinitions, type LabelValue } from "./metadata";
import { editedField, markedField, shownMessage, shownName } from "../shared/shownName";
import { stopKeysButEscape } from "../projects/RowControl";

export function ColorDot({ color }: { color: string }) {
  return <Box component="span" sx={{ width: 10, height: 10, borderRadius: "50%", bgcolor: color, flexShrink: 0 }} />;
}

function labelOf(value: MetadataDefinition | string): string {
  return typeof value === "string" ? value : value.label;
}

function renderOption(props: HTMLAttributes<HTMLLIElement> & { key: Key }, option: MetadataDefinition): ReactNode {
  const { key, ...rest } = props;
  return (
    <Box component="li" key={key} {...rest} sx={{ display: "flex", gap: 1, alignItems: "center" }}>
      <ColorDot color={option.color} />
      <Box sx={{ minWidth: 0 }}>
        <Typography variant="body2">{shownName(option.label)}</Typography>
        {option.description !== "" && (
          // One line of it, so that a short window still lists several options; the whole text is
          // the option's hover text and stays in what assistive technology reads.
          <Typography variant="caption" color="text.secondary" noWrap component="div" title={shownMessage(option.description)}>
            {shownMessage(option.description)}
          </Typography>
        )}
      </Box>
    </Box>
  );
}

function sameValue(option: MetadataDefinition, value: MetadataDefinition | string): boolean {
  return typeof value !== "string" && option.id === value.id;
}

interface PickerProps {
  label: string;
  options: readonly MetadataDefinition[];
  disabled?: boolean;
}

// Both pickers draw again only when their own props change (a dialog's other fields leave them be),
// and sort their options once per list.
export const LabelPicker = memo(function LabelPicker({ label, options, value, onChange, disabled, autoFocus }: PickerProps & {
  value: LabelValue;
  onChange: (value: LabelValue) => void;
  autoFocus?: boolean;
}) {
  // The text as typed, hidden characters included; the field shows them marked.
  const [typed, setTyped] = useState(() => (value == null ? "" : labelOf(value)));
  const shown = markedField(typed);
  const sorted = useMemo(() => sortDefinitions(options), [options]);
  // The label a text the field was given (a choice, a reset) shows.
  const labelShowing = (text: string): string => {
    if (text === shown) return typed;
    const given = [...(value == null ? [] : [value]), ...options].find((entry) => markedField(labelOf(entry)) === text);
    return given === undefined ? text : labelOf(given);
  };
  return (
    <Autocomplete<MetadataDefinition, false, false, true>
      freeSolo
      autoSelect
      fullWidth
      disabled={disabled}
      options={sorted}
      value={value ?? null}
      inputValue={shown}
      onInputChange={(event, text, reason) => {
        const input = event?.target;
        if (reason === "input" && input instanceof HTMLInputElement) setTyped(editedField(typed, text, input.selectionEnd ?? text.length));
        else setTyped(labelShowing(text));
      }}
      // A typed label is saved as typed, not as its marks show it.
      onChange={(_event, next) => onChange(typeof next === "string" ? labelShowing(next) : next)}
      getOptionLabel={(entry) => markedField(labelOf(entry))}
      isOptionEqualToValue={sameValue}
      renderOption={renderOption}
      renderInput={(params) => <TextField {...params} label={label} autoFocus={autoFocus} />}
    />
  );
});

/// With `limitTags`, the field shows that many chips while it does not hold the focus, then a
/// button that shows them all, so that every label reads without editing the field.
export const LabelsPicker = memo(function LabelsPicker({ label, options, values, onChange, disabled, limitTags }: PickerProps & {
  values: LabelValue[];
  onChange: (values: LabelValue[]) => void;
  limitTags?: number;
}) {
  const present = useMemo(() => values.filter((value): value is MetadataDefinition | string => value != null), [values]);
  const sorted = useMemo(() => sortDefinitions(options), [options]);
  const [all, setAll] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const showAll = (event: MouseEvent<HTMLButtonElement>) => {
    // Not the field's own click, which would put the caret in it.
    event.stopPropagation();
    const focused = event.currentTarget === document.activeElement;
    setAll(true);
    // The button goes: the keyboard's focus moves on to the field it stood in.
    if (focused) input.current?.focus();
  };
  return (
    <Autocomplete<MetadataDefinition, true, false, true>
      multiple
      freeSolo
      fullWidth
      disabled={disabled}
      limitTags={all ? -1 : limitTags}
      getLimitTagsText={() => (
        <Button size="small" sx={{ minWidth: 0, py: 0 }} onClick={showAll} onKeyDown={stopKeysButEscape}>
          Show all {present.length}
        </Button>
      )}
      options={sorted}
      value={present}
      onChange={(_event, next) => onChange(next)}
      getOptionLabel={labelOf}
      isOptionEqualToValue={sameValue}
      renderOption={renderOption}
      renderValue={(selected, getItemProps) =>
        selected.map((item, index) => {
          const { key, ...itemProps } = getItemProps({ index });
          return typeof item === "string" ? (
            <Chip key={key} size="small" label={shownMessage(item)} {...itemProps} />
          ) : (
            <Chip
              key={key}
              size="small"
              variant="outlined"
              label={shownName(item.label)}
              sx={{ borderColor: item.color }}
              {...itemProps}
            />
          );
        })
      }
      renderInput={(params) => <TextField {...params} inputRef={input} label={label} />}
    />
  );
});
