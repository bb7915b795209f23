/// `compute` remembering its last arguments and answer: called again with the same arguments (by
/// identity, or as `same` tells) it answers the same value without computing. Kept outside
/// components, so a view that is mounted again over unchanged data finds its derived data ready.
export function lastResult<Args extends unknown[], Result>(
  compute: (...args: Args) => Result,
  same: (previous: Args, next: Args) => boolean = sameArguments,
): (...args: Args) => Result {
  let last: { args: Args; result: Result } | null = null;
  return (...args: Args) => {
    if (last && same(last.args, args)) return last.result;
    const result = compute(...args);
    last = { args, result };
    return result;
  };
}

function sameArguments(previous: readonly unknown[], next: readonly unknown[]): boolean {
  return previous.length === next.length && previous.every((value, index) => value === next[index]);
}

/// A map from each row's id to `compute` of that row and `args`, remembered per row object while
/// `args` stay the same: a rebuild that keeps the objects of unchanged rows (a rescan) computes
/// only the rows that changed.
export function byRow<Row extends { id: string }, Args extends unknown[], Value>(
  compute: (row: Row, ...args: Args) => Value,
): (rows: readonly Row[], ...args: Args) => Map<string, Value> {
  let known: { args: Args; values: WeakMap<Row, Value> } | null = null;
  return lastResult((rows: readonly Row[], ...args: Args) => {
    if (!known || !sameArguments(known.args, args)) known = { args, values: new WeakMap() };
    const { values } = known;
    const map = new Map<string, Value>();
    for (const row of rows) {
      let value: Value;
      if (values.has(row)) value = values.get(row)!;
      else {
        value = compute(row, ...args);
        values.set(row, value);
      }
      map.set(row.id, value);
    }
    return map;
  });
}
