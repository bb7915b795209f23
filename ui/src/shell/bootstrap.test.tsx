// Tell React this environment renders inside act().
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

import { afterEach, describe, expect, it } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import Button from "@mui/material/Button";
import { AppFrame, createStyleCache, documentNonce } from "./bootstrap";
import { appTheme } from "./theme";

afterEach(() => {
  document.head.innerHTML = "";
  document.body.innerHTML = "";
});

describe("bootstrap", () => {
  it("gives every generated style element the document's nonce and the cache key", async () => {
    document.head.innerHTML = '<style nonce="abc123">html { margin: 0 }</style>';
    const nonce = documentNonce(document);
    expect(nonce).toBe("abc123");
    const container = document.body.appendChild(document.createElement("div"));
    await act(async () => {
      createRoot(container).render(
        <AppFrame cache={createStyleCache(nonce)}>
          <Button>Scan</Button>
        </AppFrame>,
      );
    });
    const generated = [...document.head.querySelectorAll("style[data-emotion]")];
    expect(generated.length).toBeGreaterThan(0);
    for (const style of generated) {
      expect(style.getAttribute("nonce")).toBe("abc123");
      expect(style.getAttribute("data-emotion")!.startsWith("quillbox")).toBe(true);
    }
    // Component styles are inserted at the start of the head, ahead of the document's own style.
    expect(document.head.firstElementChild?.getAttribute("data-emotion")).toBe("quillbox");
    expect(container.querySelector("button")!.className).toMatch(/\bquillbox-/);
  });

  it("starts without a nonce when the document has none", () => {
    document.head.innerHTML = "<style>html { margin: 0 }</style>";
    expect(documentNonce(document)).toBeUndefined();
  });
});

describe("appTheme", () => {
  it("is the dark theme with the page's colours and type", () => {
    expect(appTheme.palette.mode).toBe("dark");
    expect(appTheme.palette.background).toMatchObject({ default: "#0d1117", paper: "#161b22" });
    expect(appTheme.palette.primary.main).toBe("#58a6ff");
    expect(appTheme.palette.text).toMatchObject({ primary: "#e6edf3", secondary: "#8b949e" });
    expect(appTheme.shape.borderRadius).toBe(8);
    expect(appTheme.typography.fontSize).toBe(13);
    expect(appTheme.typography.button).toMatchObject({ textTransform: "none", fontWeight: 600 });
    expect(appTheme.components?.MuiPaper?.defaultProps).toStrictEqual({ variant: "outlined" });
  });
});
