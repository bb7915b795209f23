// A README is cleaned and drawn a slice at a time, so that the page answers input throughout,
// however large or oddly built the README is.
import { subtreeWeights } from "./readme";
/// How long a slice of cleaning may hold the page before giving it back.
const SLICE_MS = 8;

/// What one frame draws: an element counts one, text one per 32 characters.
export const FRAME_WEIGHT = 1_000;

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

/// Runs `steps` to their end, giving the page back whenever a slice has run for a moment. Null
/// when `signal` aborted meanwhile.
export async function inSlices<T>(steps: Generator<void, T>, signal: AbortSignal): Promise<T | null> {
  let sliceStart = performance.now();
  for (;;) {
    const step = steps.next();
    if (step.done) return signal.aborted ? null : step.value;
    if (performance.now() - sliceStart >= SLICE_MS) {
      await nextTask();
      if (signal.aborted) return null;
      sliceStart = performance.now();
    }
  }
}

/// A table lays out its rows together: drawn over several frames it would be laid out again in
/// each, so it goes in whole (the element budget bounds it).
const WHOLE = new Set(["TABLE", "PICTURE", "RUBY", "MAP"]);

/// Moves `content` into `box` a frame's weight at a time, in document order: what fits goes in
/// whole; a larger element goes in empty, and its children follow it. Each `yield` ends a frame.
export function* drawing(content: DocumentFragment, box: Element): Generator<void, void> {
  const weights = subtreeWeights(content, 32);
  const open: [Node, Node][] = [[content, box]];
  let left = FRAME_WEIGHT;
  while (open.length > 0) {
    const [source, target] = open[open.length - 1];
    const child = source.firstChild;
    if (!child) {
      open.pop();
      continue;
    }
    const cost = weights.get(child)! + 1;
    if (cost <= left || child.nodeType !== Node.ELEMENT_NODE || WHOLE.has(child.nodeName) || !child.firstChild) {
      target.appendChild(child);
      left -= cost;
    } else {
      const shell = child.cloneNode(false);
      source.removeChild(child);
      target.appendChild(shell);
      open.push([child, shell]);
      left -= 1;
    }
    if (left <= 0) {
      yield;
      left = FRAME_WEIGHT;
    }
  }
}

/// Draws `content` into `box` over the coming frames; false when `signal` aborted first.
export async function drawInFrames(content: DocumentFragment, box: Element, signal: AbortSignal): Promise<boolean> {
  for (const _frame of drawing(content, box)) {
    await nextFrame();
    if (signal.aborted) return false;
  }
  return true;
}
