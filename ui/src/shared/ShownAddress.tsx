// An address drawn as what opens, on one line: its scheme and host whole, the rest cut at its end.
import Box from "@mui/material/Box";
import Typography, { type TypographyProps } from "@mui/material/Typography";
import { shownAddress } from "./address";

export function ShownAddress({ url, variant = "caption", color = "text.secondary" }: { url: string; variant?: TypographyProps["variant"]; color?: string }) {
  const { head, tail } = shownAddress(url);
  return (
    <Typography variant={variant} color={color} component="div" dir="ltr" className="shown-address" sx={{ display: "flex", minWidth: 0, whiteSpace: "nowrap" }}>
      <Box component="span" sx={{ flexShrink: 0 }}>
        {head}
      </Box>
      <Box component="span" sx={{ minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", unicodeBidi: "isolate" }}>
        {tail}
      </Box>
    </Typography>
  );
}
