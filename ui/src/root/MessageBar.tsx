import Alert from "@mui/material/Alert";
import Portal from "@mui/material/Portal";
import Snackbar from "@mui/material/Snackbar";
import type { Severity } from "./context";

export const MESSAGE_HIDE_MS = 6_000;

export interface Message {
  /// Distinguishes equal texts, so a repeated message shows its full time again.
  id: number;
  message: string;
  severity: Severity;
}

/// Each message gets a node of its own at the end of the body, after whatever modal is open: a modal
/// hides the page's other nodes from assistive technology, and a message must still be announced.
export function MessageBar({ message, onClose }: { message: Message | null; onClose(): void }) {
  return (
    <Portal key={message?.id}>
      <Snackbar
        open={message !== null}
        autoHideDuration={MESSAGE_HIDE_MS}
        onClose={onClose}
        anchorOrigin={{ vertical: "bottom", horizontal: "left" }}
      >
        {message ? (
          <Alert variant="filled" severity={message.severity} onClose={onClose} sx={{ maxWidth: 640 }}>
            {message.message}
          </Alert>
        ) : undefined}
      </Snackbar>
    </Portal>
  );
}
