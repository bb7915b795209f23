// A label, a description or a provider from outside, drawn as it is written: hidden characters
// escaped, and its tabs and line breaks kept rather than folded into one space.
import { shownMessage } from "./shownName";

/// `oneLine`: in a place one line high (a chip), a line break does not wrap the rest.
export function AsWritten({ text, oneLine = false }: { text: string; oneLine?: boolean }) {
  return <span style={{ whiteSpace: oneLine ? "pre" : "pre-wrap" }}>{shownMessage(text)}</span>;
}
