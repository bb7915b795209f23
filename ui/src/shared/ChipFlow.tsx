// A scrolling region of many chips (the projects a confirmation names), drawn in blocks near the
// viewport: a line of chips cannot be told before it is laid out, a block of them can be measured.
// The chips are a list whose drawn items each tell assistive technology their place among all.
import { memo, useMemo, type KeyboardEvent } from "react";
import Box from "@mui/material/Box";
import GlobalStyles from "@mui/material/GlobalStyles";
import type { Theme } from "@mui/material/styles";
import { Chip } from "./controls";
import { scrollRegion } from "./scrollRegion";
import { VirtualStack } from "./VirtualStack";

type ChipColor = "default" | "error" | "warning" | "success";

const BLOCK = 40;

/// The page's own chips, drawn by the dozen as a dialog opens: each shows its label whole, wrapped
/// where it is wider than the list, so two names that differ only at their ends are told apart. A
/// filled one takes the toolkit's filled look.
const FLOW_STYLES = (
  <GlobalStyles
    styles={(theme: Theme) => ({
      ".q-chip-flow": { display: "flex", flexWrap: "wrap" },
      ".q-chip-flow > .q-chip": { height: "auto", whiteSpace: "normal" },
      ".q-chip-flow > .q-chip > .q-chip-label": { whiteSpace: "normal", overflowWrap: "anywhere", paddingTop: 2, paddingBottom: 2 },
      ".q-chip-flow > .q-chip.q-filled": { borderColor: "transparent", backgroundColor: theme.palette.action.selected },
    })}
  />
);

const ChipBlock = memo(function ChipBlock({ labels, from, color, variant, gap }: { labels: readonly string[]; from: number; color: ChipColor; variant: "outlined" | "filled"; gap: number }) {
  const chips = [];
  for (let index = from; index < Math.min(from + BLOCK, labels.length); index += 1)
    chips.push(
      <Chip
        key={index}
        role="listitem"
        aria-setsize={labels.length}
        aria-posinset={index + 1}
        label={labels[index]}
        color={color === "default" ? undefined : color}
        className={variant === "filled" ? "q-filled" : undefined}
      />,
    );
  return (
    <div className="q-chip-flow" style={{ gap: gap * 8 }}>
      {chips}
    </div>
  );
});

/// Frames the scroll height must hold still before the end counts as reached: a block measured at
/// the end redraws a frame after it is painted.
const STILL_FRAMES = 3;
const MAX_FRAMES = 60;

/// End scrolls to the last chip in one press: the blocks drawn there are measured only then, and
/// the list, longer or shorter than estimated, is scrolled to its end again until it holds still.
function scrollToEnd(event: KeyboardEvent<HTMLElement>) {
  if (event.key !== "End" || event.target !== event.currentTarget || event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return;
  event.preventDefault();
  const element = event.currentTarget;
  let height = -1;
  let still = 0;
  let frames = 0;
  const step = () => {
    // Scrolled elsewhere meanwhile (a page key, the wheel): that scroll stands.
    if (height !== -1 && element.scrollHeight === height && element.scrollTop + element.clientHeight < height - 1) return;
    if (element.scrollHeight === height) still += 1;
    else [height, still] = [element.scrollHeight, 0];
    element.scrollTop = element.scrollHeight;
    if (still < STILL_FRAMES && (frames += 1) < MAX_FRAMES) requestAnimationFrame(step);
  };
  step();
}

/// A region named `name` that is one Tab stop, scrolled with the arrow and Page keys, holding the
/// list of the chips.
export function ChipFlow({ name, labels, color = "default", variant = "filled", gap, maxHeight }: {
  name: string;
  labels: readonly string[];
  color?: ChipColor;
  variant?: "outlined" | "filled";
  /// In the theme's spacing.
  gap: number;
  maxHeight: number;
}) {
  const ids = useMemo(() => Array.from({ length: Math.ceil(labels.length / BLOCK) }, (_, index) => String(index)), [labels.length]);
  return (
    <Box {...scrollRegion(name)} onKeyDown={scrollToEnd} sx={{ maxHeight, overflowY: "auto" }}>
      {FLOW_STYLES}
      <VirtualStack
        role="list"
        recycle
        ids={ids}
        estimate={160}
        spacing={gap * 8}
        renderItem={(index) => <ChipBlock labels={labels} from={index * BLOCK} color={color} variant={variant} gap={gap} />}
      />
    </Box>
  );
}
