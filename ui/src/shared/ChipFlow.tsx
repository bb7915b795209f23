// A scrolling region of many chips (the projects a confirmation names), drawn in blocks near the
// viewport: a line of chips cannot be told before it is laid out, a block of them can be measured.
import { memo, useMemo, type KeyboardEvent } from "react";
import Chip from "@mui/material/Chip";
import Box from "@mui/material/Box";
import { scrollRegion } from "./scrollRegion";
import { VirtualStack } from "./VirtualStack";

type ChipColor = "default" | "error" | "warning" | "success";

const BLOCK = 40;

/// Each chip shows its label whole, wrapped where it is wider than the list: two names that differ
/// only at their ends are told apart.
const WRAPPED_SX = { height: "auto", maxWidth: "100%", "& .MuiChip-label": { whiteSpace: "normal", overflowWrap: "anywhere", py: "2px" } } as const;

const ChipBlock = memo(function ChipBlock({ labels, from, color, variant, gap }: { labels: readonly string[]; from: number; color: ChipColor; variant: "outlined" | "filled"; gap: number }) {
  const chips = [];
  for (let index = from; index < Math.min(from + BLOCK, labels.length); index += 1)
    chips.push(<Chip key={index} label={labels[index]} size="small" variant={variant} color={color} sx={WRAPPED_SX} />);
  return <Box sx={{ display: "flex", flexWrap: "wrap", gap }}>{chips}</Box>;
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

/// A region named `name` that is one Tab stop, scrolled with the arrow and Page keys.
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
    <VirtualStack
      {...scrollRegion(name)}
      scrolls
      recycle
      onKeyDown={scrollToEnd}
      ids={ids}
      estimate={160}
      spacing={gap * 8}
      renderItem={(index) => <ChipBlock labels={labels} from={index * BLOCK} color={color} variant={variant} gap={gap} />}
      sx={{ maxHeight, overflowY: "auto" }}
    />
  );
}
