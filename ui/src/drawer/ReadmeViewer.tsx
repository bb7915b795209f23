// A project's README, from the local folder or GitHub, through the page-wide cache.
import { useEffect, useId, useLayoutEffect, useRef, useState, type FocusEvent, type MouseEvent } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import CircularProgress from "@mui/material/CircularProgress";
import Paper from "@mui/material/Paper";
import Popper from "@mui/material/Popper";
import Typography from "@mui/material/Typography";
import { errorText } from "../shell/commandClient";
import type { ProjectRow } from "../projects/rows";
import {
  cachedReadme,
  loadReadme,
  readmeCache,
  readmeKey,
  readmeCleaning,
  readmeLinkClick,
  linkToShow,
  README_LINK_INVALID,
  README_MAX_ELEMENTS,
  README_PIECE_CLASS,
  README_ROWS_CLASS,
  resolveReadmeLink,
  type CleanReadme,
  type ReadmeCache,
  type ReadmeClient,
} from "./readme";
import { drawInFrames, inSlices } from "./readmeDraw";
import { markScrollRegion, scrollRegion } from "../shared/scrollRegion";
import { shownMessage } from "../shared/shownName";
import { shownAddressText } from "../shared/address";
import { ShownAddress } from "../shared/ShownAddress";

/// A code block scrolls sideways by itself: each whose lines are wider than it is a Tab stop, as
/// measured once drawn and again whenever the README's box changes size.
function reachWideCode(box: HTMLElement) {
  const blocks = [...box.querySelectorAll("pre")];
  // Every measure before any change, so that the layout is made once.
  const wide = blocks.map((block) => block.scrollWidth > block.clientWidth);
  blocks.forEach((block, i) => markScrollRegion(block, wide[i] ? "Code block" : null));
}

export const README_CUT = `Only the beginning of this README is shown: it holds more than ${README_MAX_ELEMENTS.toLocaleString("en-US")} elements.`;

/// A link that did not open: what it is, as shown, and why.
export const linkNote = (link: string, message: string): string => `Could not open ${link}: ${message}`;

type Shown = { state: "loading" } | { state: "error"; message: string } | { state: "ready"; html: string | null };

export interface ReadmeViewerProps {
  client: ReadmeClient;
  login: string;
  project: ProjectRow;
  cache?: ReadmeCache;
  /// The monospace stack of the platform, as the rest of the drawer uses it.
  monospace: string;
}

export function ReadmeViewer({ client, login, project, cache = readmeCache, monospace }: ReadmeViewerProps) {
  const key = readmeKey(login, project);
  const [shown, setShown] = useState<Shown>({ state: "loading" });
  const generation = useRef(0);
  const latest = useRef({ client, login, project });
  latest.current = { client, login, project };

  // A link that did not open says so beside the README, which stays.
  const [note, setNote] = useState<string | null>(null);
  const noteBox = useRef<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    noteBox.current?.scrollIntoView?.({ block: "nearest" });
  }, [note]);
  const targetId = useId();
  const linkTarget = useShownTarget(targetId);
  const clearTarget = linkTarget.clear;

  useEffect(() => {
    const current = ++generation.current;
    setNote(null);
    if (cache.has(key)) {
      setShown({ state: "ready", html: cache.get(key) ?? null });
      return;
    }
    setShown({ state: "loading" });
    const { client: c, login: l, project: p } = latest.current;
    cachedReadme(cache, key, () => loadReadme(c, l, p)).then(
      (html) => {
        if (generation.current === current) setShown({ state: "ready", html });
      },
      (error: unknown) => {
        if (generation.current === current) setShown({ state: "error", message: errorText(error) });
      },
    );
  }, [cache, key, project.local, project.repo]);
  useEffect(() => () => void generation.current++, []);

  const html = shown.state === "ready" ? shown.html : null;
  // Cleaned a slice at a time once per README text, then drawn a frame at a time into the box.
  const [cleaned, setCleaned] = useState<{ html: string; readme: CleanReadme } | null>(null);
  const lastCleaned = useRef(cleaned);
  lastCleaned.current = cleaned;
  useEffect(() => {
    if (html === null || lastCleaned.current?.html === html) return;
    const abort = new AbortController();
    void inSlices(readmeCleaning(html), abort.signal).then((readme) => readme && setCleaned({ html, readme }));
    return () => abort.abort();
  }, [html]);
  const readme = cleaned !== null && cleaned.html === html ? cleaned.readme : null;
  // The box is drawn anew whenever it is mounted anew (after the loading state or an error).
  const [target, setTarget] = useState<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    if (!target || !readme) return;
    const abort = new AbortController();
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => reachWideCode(target));
    target.replaceChildren();
    clearTarget();
    target.setAttribute("aria-busy", "true");
    void drawInFrames(document.importNode(readme.content, true), target, abort.signal).then((done) => {
      if (!done) return;
      target.removeAttribute("aria-busy");
      // Its first report comes with the box drawn.
      resized?.observe(target);
    });
    return () => {
      abort.abort();
      resized?.disconnect();
    };
  }, [target, readme]);

  // Clicks and middle clicks alike: the page itself never navigates to a README link.
  const onClick = (event: MouseEvent<HTMLDivElement>) => {
    const click = readmeLinkClick(event.target, event.currentTarget, event.button);
    if (click.kind === "ignore") return;
    event.preventDefault();
    if (click.kind === "block") return;
    const url = resolveReadmeLink(click.href, login, project.repo?.name ?? null);
    if (url === null) {
      setNote(linkNote(shownMessage(click.href), README_LINK_INVALID));
      return;
    }
    const opened = generation.current;
    setNote(null);
    client.openExternalUrl({ url }).catch((error: unknown) => {
      if (generation.current === opened) setNote(linkNote(shownAddressText(url), errorText(error)));
    });
  };
  const repositoryName = project.repo?.name ?? null;
  const shownTarget = linkTarget.shown;

  if (shown.state === "loading" || (html !== null && readme === null))
    return (
      <Box sx={{ display: "flex", justifyContent: "center", py: 2 }}>
        <CircularProgress size={20} aria-label="Loading README" />
      </Box>
    );
  if (shown.state === "error") return <Alert severity="error">{shown.message}</Alert>;
  if (readme === null)
    return (
      <Typography variant="body2" color="text.secondary">
        No README is available for this project.
      </Typography>
    );
  return (
    <>
      {/* Its own key: the page fills this box itself, so it is never reused for other content. */}
      <Box
        key="readme"
        ref={setTarget}
        {...scrollRegion("README text", "readme")}
        onClick={onClick}
        onAuxClick={onClick}
        onMouseOver={(event: MouseEvent<HTMLDivElement>) => linkTarget.set("pointed", linkToShow(event.target, event.currentTarget, login, repositoryName))}
        onMouseLeave={() => linkTarget.set("pointed", null)}
        onFocus={(event: FocusEvent<HTMLDivElement>) => linkTarget.set("focused", linkToShow(event.target, event.currentTarget, login, repositoryName))}
        onBlur={() => linkTarget.set("focused", null)}
        sx={{
          maxHeight: 420,
          overflow: "auto",
          // Whatever the README holds is drawn inside this box: clipped, positioned against it
          // rather than the window, and stacked beneath the drawer's own controls.
          position: "relative",
          contain: "layout paint",
          isolation: "isolate",
          fontSize: 13.5,
          lineHeight: 1.6,
          // Breaks anywhere in a word too long for its line; its cost grows with the word's
          // length, not with its square as breaking words did.
          overflowWrap: "anywhere",
          [`& .${README_PIECE_CLASS}`]: { display: "block" },
          "& h1, & h2, & h3": { borderBottom: 1, borderColor: "divider", pb: 0.5, mt: 2, mb: 1 },
          "& h1": { fontSize: 20 },
          "& h2": { fontSize: 17 },
          "& h3": { fontSize: 15 },
          "& a": { color: "primary.main" },
          "& img": { maxWidth: "100%" },
          "& li:has(> input[type=checkbox])": { listStyle: "none" },
          "& code": { fontFamily: monospace, fontSize: 12.5 },
          "& :not(pre) > code": { bgcolor: "rgba(127, 127, 127, 0.15)", px: 0.5, borderRadius: 0.5 },
          "& pre": { bgcolor: "background.default", border: 1, borderColor: "divider", borderRadius: 1, p: 1, overflow: "auto" },
          "& table": { borderCollapse: "collapse" },
          [`& table.${README_ROWS_CLASS}`]: { tableLayout: "fixed", width: "100%" },
          [`& table.${README_ROWS_CLASS} + table.${README_ROWS_CLASS}`]: { mt: "-1px" },
          "& th, & td": { border: 1, borderColor: "divider", px: 1, py: 0.5 },
          "& blockquote": { borderLeft: 3, borderColor: "text.secondary", color: "text.secondary", ml: 0, pl: 1.5 },
        }}
      />
      {shownTarget && (
        // Where the link under the pointer or the focused one goes, before it is followed.
        <Popper id={targetId} open anchorEl={shownTarget.link} placement="bottom-start" sx={{ zIndex: "tooltip", pointerEvents: "none" }}>
          <Paper elevation={4} sx={{ px: 1, py: 0.5, maxWidth: 460 }}>
            <ShownAddress url={shownTarget.url} color="text.primary" />
          </Paper>
        </Popper>
      )}
      {note !== null && (
        <Alert ref={noteBox} severity="error" onClose={() => setNote(null)} sx={{ mt: 1 }}>
          {note}
        </Alert>
      )}
      {readme.cut && (
        <Typography variant="caption" color="text.secondary" component="p" sx={{ mt: 0.5 }}>
          {README_CUT}
        </Typography>
      )}
    </>
  );
}

type LinkTarget = { link: Element; url: string } | null;
const sameTarget = (a: LinkTarget, b: LinkTarget) => a?.link === b?.link && a?.url === b?.url;

/// The README link whose address is shown: the one last pointed at or focused, else the other;
/// while shown, the address describes it.
function useShownTarget(id: string) {
  const [targets, setTargets] = useState<{ pointed: LinkTarget; focused: LinkTarget; last: "pointed" | "focused" }>({ pointed: null, focused: null, last: "pointed" });
  const set = (kind: "pointed" | "focused", next: LinkTarget) =>
    setTargets((previous) => (sameTarget(previous[kind], next) ? previous : { ...previous, [kind]: next, last: next === null ? previous.last : kind }));
  const shown = targets.last === "pointed" ? (targets.pointed ?? targets.focused) : (targets.focused ?? targets.pointed);
  const link = shown?.link ?? null;
  useLayoutEffect(() => {
    link?.setAttribute("aria-describedby", id);
    return () => link?.removeAttribute("aria-describedby");
  }, [link, id]);
  const clear = () => setTargets({ pointed: null, focused: null, last: "pointed" });
  return { shown, set, clear };
}
