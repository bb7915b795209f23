/// Freezes a shared default all the way down, so a view that edits it by mistake fails loudly
/// instead of changing the default for every other view.
export function deepFreeze<T>(value: T): T {
  if (typeof value === "object" && value !== null && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const member of Object.values(value)) deepFreeze(member);
  }
  return value;
}
