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
