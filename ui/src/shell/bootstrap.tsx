import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import createCache, { type EmotionCache } from "@emotion/cache";
import { CacheProvider } from "@emotion/react";
import CssBaseline from "@mui/material/CssBaseline";
import { ThemeProvider } from "@mui/material/styles";
import { appTheme } from "./theme";
import { ControlStyles } from "../shared/controls";
import { ErrorBoundary } from "../shared/ErrorBoundary";

/// The nonce the shell put on the document's first style element, if any.
export function documentNonce(doc: Document): string | undefined {
  const element = doc.querySelector<HTMLStyleElement>("style[nonce]");
  // Browsers hide the attribute once parsed; the property keeps the value.
  const nonce = element ? element.nonce || element.getAttribute("nonce") : null;
  return nonce ? nonce : undefined;
}

/// The style cache: generated style elements go to the start of the head and carry the nonce
/// that the content security policy demands.
export function createStyleCache(nonce: string | undefined): EmotionCache {
  return createCache({ key: "quillbox", nonce, prepend: true });
}

export function AppFrame({ cache, children }: { cache: EmotionCache; children: ReactNode }) {
  return (
    <CacheProvider value={cache}>
      <ThemeProvider theme={appTheme}>
        {/* The browser's own parts, scrollbars first, are drawn dark on the dark page. */}
        <CssBaseline enableColorScheme />
        <ControlStyles />
        <ErrorBoundary area="page">{children}</ErrorBoundary>
      </ThemeProvider>
    </CacheProvider>
  );
}

/// Starts the page in the element with id `root`.
export function bootstrap(doc: Document, root: ReactNode): void {
  const container = doc.getElementById("root");
  if (!container) throw new Error("The page has no root element");
  const cache = createStyleCache(documentNonce(doc));
  createRoot(container).render(
    <StrictMode>
      <AppFrame cache={cache}>{root}</AppFrame>
    </StrictMode>,
  );
}
