import { Component, type ErrorInfo, type ReactNode } from "react";
import Alert from "@mui/material/Alert";
import AlertTitle from "@mui/material/AlertTitle";
import Button from "@mui/material/Button";

export const RELOAD_TEXT = "Reload the page";

/// What failed, in the words the user sees.
export function renderFaultTitle(area: string): string {
  return `The ${area} could not be drawn.`;
}

function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message || error.name;
  return String(error);
}

interface Props {
  /// What it holds, as the user knows it: "page", "projects view".
  area: string;
  children: ReactNode;
}

/// A fault while drawing `children` shows what failed and a way on instead of an empty window,
/// and goes to the page's log (the console, which the shell's web inspector and the test host keep).
export class ErrorBoundary extends Component<Props, { error: unknown; failed: boolean }> {
  state = { error: null as unknown, failed: false };

  static getDerivedStateFromError(error: unknown) {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error(`${renderFaultTitle(this.props.area)} ${errorMessage(error)}`, error, info.componentStack ?? "");
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <Alert
        severity="error"
        sx={{ m: 2 }}
        action={
          <Button color="inherit" size="small" onClick={() => window.location.reload()}>
            {RELOAD_TEXT}
          </Button>
        }
      >
        <AlertTitle>{renderFaultTitle(this.props.area)}</AlertTitle>
        {errorMessage(this.state.error)}
      </Alert>
    );
  }
}
