// Work that can wait for the page to be idle, done a slice at a time so that no input waits on it.

const SLICE_MS = 8;

/// Calls `step` while the page is idle, as often as the idle time allows, until it answers false
/// (nothing left); answers the function that stops it sooner.
export function whileIdle(step: () => boolean): () => void {
  let stopped = false;
  let handle: number;
  const run = (timeLeft: () => number) => {
    while (!stopped && timeLeft() > 0) {
      if (!step()) return;
    }
    if (!stopped) schedule();
  };
  const schedule = () => {
    if (typeof requestIdleCallback === "function") handle = requestIdleCallback((deadline) => run(() => deadline.timeRemaining()));
    else {
      handle = window.setTimeout(() => {
        const end = performance.now() + SLICE_MS;
        run(() => end - performance.now());
      }, 0);
    }
  };
  schedule();
  return () => {
    stopped = true;
    if (typeof cancelIdleCallback === "function") cancelIdleCallback(handle);
    else window.clearTimeout(handle);
  };
}

/// Runs `run` after the next frame has painted, not in the tasks queued right behind its paint;
/// answers the cancel.
export function afterPaint(run: () => void): () => void {
  let frame = requestAnimationFrame(() => {
    frame = requestAnimationFrame(run);
  });
  return () => cancelAnimationFrame(frame);
}
