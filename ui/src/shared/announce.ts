// What changes under the focus without moving it (a control that must now wait) is said aloud
// through one polite live region at the end of the body. An open dialog or drawer hides the body's
// other children from assistive technology, so the region goes back to the end, shown, each time.
let region: HTMLElement | null = null;
let timer: ReturnType<typeof setTimeout> | undefined;

/// The pause between emptying the region and filling it, so a repeated text is said again.
const REFILL_MS = 50;

export function announce(text: string) {
  if (region === null) {
    region = document.createElement("div");
    // Live without the status role, which names the page's own busy line and loading notes.
    region.setAttribute("aria-live", "polite");
    region.setAttribute("aria-atomic", "true");
    region.setAttribute("data-announcer", "");
    // Out of sight, not out of the accessibility tree.
    Object.assign(region.style, { position: "fixed", width: "1px", height: "1px", overflow: "hidden", clipPath: "inset(50%)", whiteSpace: "nowrap" });
  }
  const node = region;
  if (node.parentElement !== document.body || node.nextElementSibling !== null) document.body.append(node);
  node.removeAttribute("aria-hidden");
  node.textContent = "";
  clearTimeout(timer);
  timer = setTimeout(() => {
    node.textContent = text;
  }, REFILL_MS);
}
