import { useState } from "react";

/// True from the first time `open` holds on. Menus and dialogs that many table rows carry mount
/// only then: a closed one still costs a render of the toolkit's whole popup machinery per row,
/// while once mounted it stays, so its closing transition plays as before.
export function useOpenedOnce(open: boolean): boolean {
  const [opened, setOpened] = useState(open);
  if (open && !opened) setOpened(true);
  return opened || open;
}
