// Keeps the last result of `fn` and returns it again while every argument is the same value.
// The reports' figures live outside the components, so choosing a report again (which mounts it
// afresh) reuses what the rows, accounts and month already gave instead of walking the whole
// ledger once more.
export function memoizeLast<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  let lastArgs: A | null = null;
  let last: R;
  return (...args: A) => {
    const same =
      lastArgs !== null &&
      lastArgs.length === args.length &&
      args.every((arg, i) => Object.is(arg, lastArgs![i]));
    if (!same) {
      last = fn(...args);
      lastArgs = args;
    }
    return last;
  };
}
