// Label definitions carry the user's colour; text drawn in it must stay readable on the darkest
// theme, on a selected row and on the chip's own tint when the chip is active.
import { decomposeColor, getContrastRatio, lighten, recomposeColor } from "@mui/material/styles";
import { appTheme } from "../shell/theme";

const READABLE = 4.5;

/// `top` at `opacity` over the opaque `bottom`.
function over(bottom: string, top: string, opacity: number): string {
  const below = decomposeColor(bottom).values;
  const above = decomposeColor(top).values;
  const values = [0, 1, 2].map((index) => Math.round(above[index] * opacity + below[index] * (1 - opacity)));
  return recomposeColor({ type: "rgb", values: values as [number, number, number] });
}

/// The lightest background a label's text meets: a selected row under the chip's active tint.
function lightestBackground(color: string): string {
  const selected = decomposeColor(appTheme.palette.action.selected);
  const row = over(appTheme.palette.background.paper, recomposeColor({ type: "rgb", values: [selected.values[0], selected.values[1], selected.values[2]] }), selected.values[3] ?? 1);
  return over(row, color, 0.25);
}

// Every chip of every drawn row asks, and a store holds few colours.
const readable = new Map<string, string>();

/// The definition's colour, lightened only as far as its text needs to be read.
export function readableLabelColor(color: string): string {
  let answer = readable.get(color);
  if (answer === undefined) {
    answer = computeReadable(color);
    readable.set(color, answer);
  }
  return answer;
}

function computeReadable(color: string): string {
  let valid: string;
  try {
    valid = recomposeColor(decomposeColor(color));
  } catch {
    return appTheme.palette.text.primary;
  }
  const background = lightestBackground(valid);
  for (let step = 0; step <= 20; step += 1) {
    const candidate = step === 0 ? valid : lighten(valid, step / 20);
    if (getContrastRatio(candidate, background) >= READABLE) return candidate;
  }
  return appTheme.palette.text.primary;
}
