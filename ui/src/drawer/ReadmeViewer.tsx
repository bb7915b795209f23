// A project's README, from the local folder or GitHub, through the page-wide cache.
import { useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import CircularProgress from "@mui/material/CircularProgress";
import Typography from "@mui/material/Typography";
import { errorText } from "../shell/commandClient";
import type { ProjectRow } from "../projects/rows";
import {
  cachedReadme,
  loadReadme,
  readmeCache,
  readmeKey,
  readmeLinkClick,
  README_LINK_INVALID,
  resolveReadmeLink,
  sanitizeReadme,
  type ReadmeCache,
  type ReadmeClient,
} from "./readme";
import { scrollRegion } from "../shared/scrollRegion";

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

  useEffect(() => {
    const current = ++generation.current;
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
  const markup = useMemo(() => (html === null ? null : sanitizeReadme(html)), [html]);

  // Clicks and middle clicks alike: the page itself never navigates to a README link.
  const onClick = (event: MouseEvent<HTMLDivElement>) => {
    const click = readmeLinkClick(event.target, event.currentTarget, event.button);
    if (click.kind === "ignore") return;
    event.preventDefault();
    if (click.kind === "block") return;
    const url = resolveReadmeLink(click.href, login, project.repo?.name ?? null);
    if (url === null) {
      setShown({ state: "error", message: README_LINK_INVALID });
      return;
    }
    client.openExternalUrl({ url }).catch((error: unknown) => setShown({ state: "error", message: errorText(error) }));
  };

  if (shown.state === "loading")
    return (
      <Box sx={{ display: "flex", justifyContent: "center", py: 2 }}>
        <CircularProgress size={20} aria-label="Loading README" />
      </Box>
    );
  if (shown.state === "error") return <Alert severity="error">{shown.message}</Alert>;
  if (markup === null)
    return (
      <Typography variant="body2" color="text.secondary">
        No README is available for this project.
      </Typography>
    );
  return (
    <Box
      {...scrollRegion("README text", "readme")}
      onClick={onClick}
      onAuxClick={onClick}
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
        wordBreak: "break-word",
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
        "& th, & td": { border: 1, borderColor: "divider", px: 1, py: 0.5 },
        "& blockquote": { borderLeft: 3, borderColor: "text.secondary", color: "text.secondary", ml: 0, pl: 1.5 },
      }}
      dangerouslySetInnerHTML={{ __html: markup }}
    />
  );
}
