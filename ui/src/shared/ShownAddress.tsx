// An address drawn as what opens, on one line of inline text, so that a selection or a copy of it
// reads as it shows. Scheme and host come first: a cut takes the path from its end, and where even
// the host does not fit, the host loses its start, never its end.
import { useLayoutEffect, useRef, useState } from "react";
import Box from "@mui/material/Box";
import Typography, { type TypographyProps } from "@mui/material/Typography";
import { shownAddress } from "./address";

export function ShownAddress({ url, variant = "caption", color = "text.secondary" }: { url: string; variant?: TypographyProps["variant"]; color?: string }) {
  const { head, tail } = shownAddress(url);
  const headBox = useRef<HTMLSpanElement | null>(null);
  // Right to left, the head's ellipsis falls at its start; only while it is cut, as a selection
  // begun at the left edge of a right-to-left box starts at its end.
  const [headCut, setHeadCut] = useState(false);
  useLayoutEffect(() => {
    const box = headBox.current;
    if (box === null || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setHeadCut(box.scrollWidth > box.clientWidth));
    observer.observe(box);
    return () => observer.disconnect();
  }, [head]);
  return (
    <Typography
      variant={variant}
      color={color}
      component="div"
      dir="ltr"
      className="shown-address"
      sx={{ minWidth: 0, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}
    >
      {head !== "" && (
        <Box
          component="span"
          ref={headBox}
          sx={{ display: "inline-block", maxWidth: "100%", overflow: "hidden", textOverflow: "ellipsis", verticalAlign: "top", direction: headCut ? "rtl" : "ltr" }}
        >
          <Box component="span" dir="ltr" sx={{ unicodeBidi: "isolate" }}>
            {head}
          </Box>
        </Box>
      )}
      <Box component="span" sx={{ unicodeBidi: "isolate" }}>
        {tail}
      </Box>
    </Typography>
  );
}
