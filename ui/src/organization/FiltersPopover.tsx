// The organization filter controls of the projects toolbar.
import FilterListIcon from "@mui/icons-material/FilterList";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import FormControl from "@mui/material/FormControl";
import InputLabel from "@mui/material/InputLabel";
import MenuItem from "@mui/material/MenuItem";
import Popover from "@mui/material/Popover";
import Select from "@mui/material/Select";
import Stack from "@mui/material/Stack";
import ToggleButton from "@mui/material/ToggleButton";
import ToggleButtonGroup from "@mui/material/ToggleButtonGroup";
import Typography from "@mui/material/Typography";
import { memo, useCallback, useId, useMemo, useState } from "react";
import { NO_PRIORITY, countMetadataFilters, emptyMetadataFilters, type MetadataFilters } from "../projects/tableModel";
import type { MetadataStore, ProjectMetadata } from "../shell/records";
import { activeFilterChips, filterCounts, filterLists, priorityLabel, selectSummary, type FilterListKey } from "./filters";
import { sortDefinitions } from "./metadata";
import { readableLabelColor } from "../shared/labelColor";
import { useOpenedOnce } from "../shared/openedOnce";
import { Unavailable } from "../shared/LazyTooltip";
import { Icon } from "../shared/controls";
import { CheckBox, CheckBoxOutlineBlank } from "../shared/iconPaths";
import { shownName } from "../shared/shownName";

interface Option {
  value: string;
  label: string;
  color: string | null;
  count: number;
}

const OPTION_LIST = {
  slotProps: {
    paper: {
      sx: {
        "& .q-filter-option": { gap: 1 },
        "& .q-filter-dot": { width: 10, height: 10, borderRadius: "50%", flexShrink: 0 },
        "& .q-filter-text": { display: "flex", flexDirection: "column", minWidth: 0, my: 0.5 },
        "& .q-filter-count": { typography: "body2", color: "text.secondary" },
        "& .Mui-selected .q-filter-count": { color: "text.primary" },
      },
    },
  },
} as const;

function MultiSelect({ label, options, selected, onChange }: {
  label: string;
  options: readonly Option[];
  selected: readonly string[];
  onChange: (values: string[]) => void;
}) {
  const id = useId();
  const labelOf = (value: string) => options.find((option) => option.value === value)?.label ?? value;
  return (
    <FormControl size="small" fullWidth>
      <InputLabel id={id}>{label}</InputLabel>
      <Select
        multiple
        labelId={id}
        label={label}
        value={[...selected]}
        onChange={(event) => onChange(typeof event.target.value === "string" ? [event.target.value] : event.target.value)}
        renderValue={(values) => selectSummary(values.map(labelOf))}
        MenuProps={OPTION_LIST}
      >
        {options.map((option) => (
          // The tick is drawn, not a control of its own: the option itself is what is selected.
          // Plain parts styled once for the whole list, so a list of hundreds opens quickly.
          <MenuItem key={option.value} value={option.value} className="q-filter-option">
            <Icon drawing={selected.includes(option.value) ? CheckBox : CheckBoxOutlineBlank} fontSize="small" color={selected.includes(option.value) ? "primary" : "action"} />
            {option.color !== null && <span className="q-filter-dot" style={{ backgroundColor: option.color }} />}
            <span className="q-filter-text">
              <span>{option.label}</span>
              <span className="q-filter-count">{`${option.count} projects`}</span>
            </span>
          </MenuItem>
        ))}
      </Select>
    </FormControl>
  );
}

export interface FiltersPopoverProps {
  filters: MetadataFilters;
  onChange: (filters: MetadataFilters) => void;
  store: MetadataStore;
  projectMetadata: readonly ProjectMetadata[];
  /// Why "Manage labels" is disabled; null while it is enabled.
  manageDisabled: string | null;
  onManage: () => void;
}

export function FiltersPopover({ filters, onChange, store, projectMetadata, manageDisabled, onManage }: FiltersPopoverProps) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  // The panel, with its counts over every project, is made when first opened.
  const shown = useOpenedOnce(anchor !== null);
  const active = countMetadataFilters(filters);
  const close = useCallback(() => setAnchor(null), []);

  return (
    <>
      <Button
        startIcon={<FilterListIcon />}
        variant={active > 0 ? "contained" : "outlined"}
        aria-haspopup="dialog"
        aria-expanded={anchor !== null}
        onClick={(event) => setAnchor(event.currentTarget)}
      >
        {active > 0 ? `Filters (${active})` : "Filters"}
      </Button>
      {shown && (
        <FiltersPanel
          anchor={anchor}
          onClose={close}
          filters={filters}
          onChange={onChange}
          store={store}
          projectMetadata={projectMetadata}
          manageDisabled={manageDisabled}
          onManage={onManage}
        />
      )}
    </>
  );
}

/// As long as the toolkit's automatic timing takes for a panel of this height (about 420 px): a
/// fixed time, since the automatic one reads the panel's height as it closes, laying out the page
/// again in the middle of opening the label manager.
const PANEL_TRANSITION_MS = 322;

/// The open filters: a list per kind of label with the number of projects that carry each.
function FiltersPanel({ anchor, onClose, projectMetadata, ...rest }: FiltersPopoverProps & { anchor: HTMLElement | null; onClose: () => void }) {
  const counts = useMemo(() => filterCounts(projectMetadata), [projectMetadata]);
  const headingId = useId();
  return (
    <Popover
      open={anchor !== null}
      anchorEl={anchor}
      onClose={onClose}
      anchorOrigin={{ vertical: "bottom", horizontal: "left" }}
      transitionDuration={PANEL_TRANSITION_MS}
      // It keeps the focus inside as a dialog does, so it is one, named by its heading.
      slotProps={{ paper: { role: "dialog", "aria-labelledby": headingId } }}
    >
      <FiltersContent {...rest} counts={counts} headingId={headingId} onClose={onClose} />
    </Popover>
  );
}

/// What the panel holds; kept as drawn while the panel closes.
const FiltersContent = memo(function FiltersContent({
  filters,
  onChange,
  store,
  counts,
  headingId,
  manageDisabled,
  onManage,
  onClose,
}: Omit<FiltersPopoverProps, "projectMetadata"> & { counts: ReturnType<typeof filterCounts>; headingId: string; onClose: () => void }) {
  const active = countMetadataFilters(filters);

  const listOptions = (index: number): Option[] => {
    const { kind, marker, markerLabel } = filterLists[index];
    const tally = counts[kind];
    return [
      { value: marker, label: markerLabel, color: null, count: tally.get(marker) ?? 0 },
      ...sortDefinitions(store[kind]).map((definition) => ({
        value: definition.id,
        label: shownName(definition.label),
        color: definition.color,
        count: tally.get(definition.id) ?? 0,
      })),
    ];
  };
  const listSelect = (index: number) => {
    const { key, heading } = filterLists[index];
    return (
      <MultiSelect
        label={heading}
        options={listOptions(index)}
        selected={filters[key]}
        onChange={(values) => onChange({ ...filters, [key as FilterListKey]: values })}
      />
    );
  };
  const priorityOptions: Option[] = [NO_PRIORITY, 5, 4, 3, 2, 1].map((priority) => ({
    value: String(priority),
    label: priorityLabel(priority),
    color: null,
    count: counts.priorities.get(priority) ?? 0,
  }));

  return (
    <Stack spacing={2} sx={{ width: 390, p: 2 }}>
      <Typography id={headingId} variant="subtitle1">
        Project organization filters
      </Typography>
      {listSelect(0)}
      {listSelect(1)}
      <Stack direction="row" spacing={1} sx={{ alignItems: "center" }}>
        <Typography variant="body2">Selected tags must match</Typography>
        <ToggleButtonGroup
          exclusive
          size="small"
          value={filters.tagMode}
          onChange={(_event, mode: "all" | "any" | null) => mode && mode !== filters.tagMode && onChange({ ...filters, tagMode: mode })}
        >
          <ToggleButton value="all">All</ToggleButton>
          <ToggleButton value="any">Any</ToggleButton>
        </ToggleButtonGroup>
      </Stack>
      {listSelect(2)}
      <MultiSelect
        label="Priorities"
        options={priorityOptions}
        selected={filters.priorities.map(String)}
        onChange={(values) => onChange({ ...filters, priorities: values.map(Number) })}
      />
      {listSelect(3)}
      <Stack direction="row" sx={{ justifyContent: "space-between" }}>
        <Unavailable reason={active === 0 ? "No filters are selected" : null}>
          <Button onClick={() => onChange(emptyMetadataFilters)}>Clear filters</Button>
        </Unavailable>
        <Unavailable reason={manageDisabled}>
          <Button
            onClick={() => {
              onClose();
              onManage();
            }}
          >
            Manage labels
          </Button>
        </Unavailable>
      </Stack>
    </Stack>
  );
});

export interface ActiveFilterChipsProps {
  filters: MetadataFilters;
  onChange: (filters: MetadataFilters) => void;
  store: MetadataStore;
}

export function ActiveFilterChips({ filters, onChange, store }: ActiveFilterChipsProps) {
  const chips = activeFilterChips(filters, store);
  if (chips.length === 0) return null;
  return (
    <Box sx={{ display: "flex", flexWrap: "wrap", gap: 1 }}>
      {chips.map((chip) => (
        <Chip
          key={chip.key}
          size="small"
          variant="outlined"
          label={chip.label}
          onDelete={() => onChange(chip.without)}
          sx={chip.color ? { color: readableLabelColor(chip.color), borderColor: chip.color } : undefined}
        />
      ))}
      <Chip size="small" label="Clear all" onClick={() => onChange(emptyMetadataFilters)} />
    </Box>
  );
}

