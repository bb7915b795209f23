// How long a README takes to draw, measured in the page, as bench/page (Chromium) and
// bench/window's probe (the real window) both use it.

/// Clicks the drawer's opener of `name`; resolves, once the README is drawn and painted, with the
/// time from the click and the longest gap between two turns of a ping loop (the longest the page
/// did not answer meanwhile).
window.openReadmeAndDraw = (name) =>
  new Promise((resolve) => {
    const channel = new MessageChannel();
    let last = performance.now();
    let longest = 0;
    let running = true;
    channel.port1.onmessage = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (running) channel.port2.postMessage(null);
    };
    const drawn = () => {
      const box = document.querySelector(".readme");
      return box !== null && box.firstChild !== null && !box.hasAttribute("aria-busy");
    };
    const observer = new MutationObserver(() => {
      if (!drawn()) return;
      observer.disconnect();
      requestAnimationFrame(() =>
        setTimeout(() => {
          running = false;
          resolve({ ms: performance.now() - start, longest });
        }, 0),
      );
    });
    observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["aria-busy"] });
    const start = performance.now();
    last = start;
    document.querySelector(`button[aria-label="Open details for ${name}"]`).click();
    channel.port2.postMessage(null);
  });
