// A text field whose value comes from outside (synced organization, labels, resources, root
// labels): each hidden or direction-changing character shows as one mark, so none can reorder the
// text around the caret or hide itself, while the value keeps it exactly.
import { useLayoutEffect, useRef, type ChangeEvent, type ReactNode, type Ref } from "react";
import TextField, { type TextFieldProps } from "@mui/material/TextField";
import { TextInput, type TextInputProps } from "./controls";
import { editedField, HIDDEN_MARK, markedCharacters, markedField } from "./shownName";

/// What a field needs to show `value` marked and report edits of it as values: the input's value,
/// its change handler, a ref to its input and, while it marks characters, the note that says which.
export function useMarkedInput(value: string, onChange: (value: string) => void, multiline = false) {
  const input = useRef<HTMLInputElement | HTMLTextAreaElement | null>(null);
  // The caret's place, in characters, that the field must get back once it shows the edited value.
  const caret = useRef<number | null>(null);
  const shown = markedField(value, multiline);
  useLayoutEffect(() => {
    const element = input.current;
    if (caret.current === null || element === null) return;
    const at = Array.from(shown).slice(0, caret.current).join("").length;
    caret.current = null;
    if (element.selectionStart !== at || element.selectionEnd !== at) element.setSelectionRange(at, at);
  });
  const marked = markedCharacters(value, multiline);
  return {
    value: shown,
    inputRef: input,
    onChange: (event: ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) => {
      const { value: now, selectionEnd } = event.target;
      const end = selectionEnd ?? now.length;
      const edited = editedField(value, now, end, multiline);
      // A pasted hidden character shows as a mark: the field's text changes under the caret.
      if (markedField(edited, multiline) !== now) caret.current = Array.from(now.slice(0, end)).length;
      onChange(edited);
    },
    note: marked.length > 0 ? `${HIDDEN_MARK} marks a hidden character: ${marked.join(", ")}` : null,
  };
}

/// The note of the marks after a field's own helper text (a problem with the value says so first).
function withMarksNote(given: ReactNode, note: string | null): ReactNode {
  const blank = given === undefined || given === null || (typeof given === "string" && given.trim() === "");
  if (note === null) return given;
  if (blank) return note;
  return (
    <>
      {given}
      <br />
      {note}
    </>
  );
}

/// A toolkit text field of a value from outside, shown marked (see `useMarkedInput`). The note of
/// the marks follows its own helper text (a problem with the value says so first).
export function MarkedField({
  value,
  onValueChange,
  ...props
}: Omit<TextFieldProps, "value" | "onChange"> & { value: string; onValueChange: (value: string) => void }) {
  const marked = useMarkedInput(value, onValueChange, props.multiline === true);
  return <TextField {...props} value={marked.value} onChange={marked.onChange} inputRef={marked.inputRef} helperText={withMarksNote(props.helperText, marked.note)} />;
}

/// The page's own one-line field (see `TextInput`) of a value from outside, shown marked as
/// `MarkedField` shows it: for forms drawn by the dozen.
export function MarkedInput({
  value,
  onValueChange,
  ...props
}: Omit<TextInputProps, "value" | "onChange" | "ref"> & { value: string; onValueChange: (value: string) => void }) {
  const marked = useMarkedInput(value, onValueChange);
  return <TextInput {...props} value={marked.value} onChange={marked.onChange} ref={marked.inputRef as Ref<HTMLInputElement>} helperText={withMarksNote(props.helperText, marked.note)} />;
}
