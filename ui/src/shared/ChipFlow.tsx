// A scrolling region of many chips (the projects a confirmation names), drawn in blocks near the
// viewport: a line of chips cannot be told before it is laid out, a block of them can be measured.
import { memo, useMemo } from "react";
import Chip from "@mui/material/Chip";
import Box from "@mui/material/Box";
import { scrollRegion } from "./scrollRegion";
import { VirtualStack } from "./VirtualStack";

type ChipColor = "default" | "error" | "warning" | "success";

const BLOCK = 40;

const ChipBlock = memo(function ChipBlock({ labels, from, color, variant, gap }: { labels: readonly string[]; from: number; color: ChipColor; variant: "outlined" | "filled"; gap: number }) {
  const chips = [];
  for (let index = from; index < Math.min(from + BLOCK, labels.length); index += 1)
    chips.push(<Chip key={index} label={labels[index]} size="small" variant={variant} color={color} />);
  return <Box sx={{ display: "flex", flexWrap: "wrap", gap }}>{chips}</Box>;
});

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
      ids={ids}
      estimate={160}
      spacing={gap * 8}
      renderItem={(index) => <ChipBlock labels={labels} from={index * BLOCK} color={color} variant={variant} gap={gap} />}
      sx={{ maxHeight, overflowY: "auto" }}
    />
  );
}
