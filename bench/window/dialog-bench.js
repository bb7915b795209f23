// What a dialog's opening and keys cost, measured in the page, and the plain page of the same
// items they are set beside: used by bench/page (Chromium) and bench/window's probe (the real
// window), so both measure the same way against the same plain markup. Installed before the
// page's own script.
(() => {
  const bench = { keys: [], armed: false };
  window.dialogBench = bench;
  const afterPaint = (run) => requestAnimationFrame(() => setTimeout(run, 0));
  document.addEventListener(
    "keydown",
    () => {
      if (!bench.armed) return;
      const start = performance.now();
      afterPaint(() => bench.keys.push(performance.now() - start));
    },
    true,
  );

  /// Clicks the first element of `selector` holding `text` (with `press`, presses the mouse on it)
  /// and resolves with the time to the first paint after an element of `until` is in the document.
  bench.open = (selector, text, until, press) =>
    new Promise((resolve) => {
      let done = false;
      // What never shows fails the measurement rather than holding it.
      const timer = setTimeout(() => {
        if (done) return;
        done = true;
        observer.disconnect();
        resolve(Number.NaN);
      }, 60_000);
      const settle = () => {
        if (done || !document.querySelector(until)) return;
        clearTimeout(timer);
        done = true;
        observer.disconnect();
        afterPaint(() => resolve(performance.now() - start));
      };
      const observer = new MutationObserver(settle);
      observer.observe(document.body, { childList: true, subtree: true, attributes: true });
      const target = [...document.querySelectorAll(selector)].find((element) => text === null || element.textContent?.includes(text));
      const start = performance.now();
      if (press) target.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
      else target.click();
    });

  let host = null;
  /// A plain page of `count` items of `kind` ("cards", "chips", "resources", "inputs", "entries"
  /// or "options") to its first paint; it stays, with a field focused, until `dropPlain`.
  bench.plain = (kind, count) =>
    new Promise((resolve) => {
      host = document.createElement("div");
      host.style.cssText = "position:fixed;inset:40px;overflow:auto;background:#161b22;color:#e6edf3;z-index:99999;font:14px sans-serif";
      const start = performance.now();
      const add = (parent, tag, text = "") => {
        const element = document.createElement(tag);
        element.textContent = text;
        parent.appendChild(element);
        return element;
      };
      const field = (parent, label, value = "") => {
        const box = add(parent, "label", label);
        const input = add(box, "input");
        input.value = value;
        return input;
      };
      const top = field(host, "Type to confirm");
      for (let index = 0; index < count; index += 1) {
        const name = `f-pub-${String(index).padStart(4, "0")}`;
        if (kind === "chips") {
          add(host, "span", `Dev-One/${name}`).style.cssText = "display:inline-block;border:1px solid;border-radius:12px;padding:2px 8px;margin:2px";
          continue;
        }
        const item = add(host, "div");
        item.style.cssText = "border:1px solid #30363d;border-radius:4px;padding:8px;margin:4px";
        if (kind === "cards") {
          add(item, "b", name);
          add(item, "small", "Dev-One");
          field(item, "Repository name", name);
          field(item, "Description (optional)");
        } else if (kind === "resources") {
          add(item, "b", `Resource ${index}`);
          for (const chip of ["Website", "Vercel", "Production", "Manual"]) add(item, "span", chip);
          add(item, "div", `https://example.com/${index}`);
          for (const button of ["Pin", "Open", "Edit", "Delete"]) add(item, "button", button);
        } else if (kind === "inputs") {
          // A label manager's row: a colour, a name, a description and three buttons.
          const colour = add(item, "input");
          colour.type = "color";
          colour.value = "#58a6ff";
          field(item, "Name", `tag ${String(index).padStart(4, "0")}`);
          field(item, "Description");
          for (const button of ["Move up", "Move down", "Delete tag"]) add(item, "button", button);
        } else if (kind === "entries") {
          add(item, "b", "Publish");
          add(item, "span", "success");
          add(item, "small", new Date(1_750_000_000_000 - index * 60_000).toLocaleString());
          add(item, "div", `Dev-One/${name}`);
        } else {
          add(item, "span", "☐");
          add(item, "span", `tag ${index}`);
          add(item, "small", `${index % 7} projects`);
        }
      }
      document.body.appendChild(host);
      top.focus();
      afterPaint(() => resolve(performance.now() - start));
    });
  bench.dropPlain = () => {
    host?.remove();
    host = null;
  };
})();
