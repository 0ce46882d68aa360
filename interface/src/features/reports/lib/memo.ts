// Keeps the last `keep` results of `fn` and returns one again while every argument is the same
// value as when it was computed (the newest first, the oldest dropped). The reports' figures
// live outside the components: choosing a report again, or stepping back to a month shown a
// moment ago, reuses what the same rows, accounts and month already gave instead of walking the
// whole ledger once more. A list read again is another array, so it is never mistaken for the
// one before.
export function memoizeRecent<A extends unknown[], R>(
  fn: (...args: A) => R,
  keep = 1,
): (...args: A) => R {
  const entries: { args: A; result: R }[] = [];
  return (...args: A) => {
    const at = entries.findIndex(
      (entry) =>
        entry.args.length === args.length && args.every((arg, i) => Object.is(arg, entry.args[i])),
    );
    if (at >= 0) {
      const entry = entries[at]!;
      if (at > 0) {
        entries.splice(at, 1);
        entries.unshift(entry);
      }
      return entry.result;
    }
    const result = fn(...args);
    entries.unshift({ args, result });
    if (entries.length > keep) entries.length = keep;
    return result;
  };
}
