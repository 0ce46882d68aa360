import type { Query, QueryClient } from "@tanstack/react-query";

import type { RegisterRowsData } from "@/lib/register/register-rows";

/** How many rows the whole register lists in the data cache may hold together, beyond a list on
 *  screen, which is kept whatever its size. */
export const KEPT_REGISTER_ROWS = 50_000;

/** The mark of a whole register list among the cached reads. */
export const REGISTER_ROWS_META = { registerRows: true } as const;

function rowsHeld(query: Query): number {
  if (query.meta?.registerRows !== true) return 0;
  return (query.state.data as RegisterRowsData | undefined)?.rows.length ?? 0;
}

// Keeps the register lists that `client` caches to `limit` rows together where it can. A list
// costs the page several hundred bytes a row, and the cache's own rule (a read not shown for five
// minutes is dropped) would let a walk through a large ledger's registers hold every row twice
// over, in the all-accounts list and again in the accounts' own, long after the screens that
// showed them are gone (and every collection of the page's memory walks them all). So whenever a
// list arrives or leaves the screen and the lists together hold more than `limit` rows, those
// not shown are dropped, the one shown longest ago first, until the rest fits. A list on screen
// is always kept; one larger than `limit` (the all-accounts list of a large ledger) is given
// back as soon as it is left. A register opened again whose list went reads it afresh, its
// newest months first. Returns the function that stops it.
export function keepRegisterRowsWithin(
  client: QueryClient,
  limit: number = KEPT_REGISTER_ROWS,
): () => void {
  const cache = client.getQueryCache();
  const leftScreen = new WeakMap<Query, number>();
  let clock = 0;
  let pending: ReturnType<typeof setTimeout> | undefined;

  const trim = () => {
    pending = undefined;
    const lists = cache.getAll().filter((query) => rowsHeld(query) > 0);
    let held = lists.reduce((sum, query) => sum + rowsHeld(query), 0);
    if (held <= limit) return;
    // Lists larger than the limit go first, then the one shown longest ago.
    const largeFirst = (query: Query) => (rowsHeld(query) > limit ? 0 : 1);
    const hidden = lists
      .filter((query) => query.getObserversCount() === 0)
      .sort(
        (a, b) =>
          largeFirst(a) - largeFirst(b) || (leftScreen.get(a) ?? 0) - (leftScreen.get(b) ?? 0),
      );
    for (const query of hidden) {
      if (held <= limit) break;
      held -= rowsHeld(query);
      cache.remove(query);
    }
  };

  const unsubscribe = cache.subscribe((event) => {
    if (event.query.meta?.registerRows !== true) return;
    if (event.type === "observerRemoved") {
      leftScreen.set(event.query, ++clock);
    } else if (!(event.type === "updated" && event.action.type === "success")) {
      return;
    }
    // Not from within the cache's own notification.
    pending ??= setTimeout(trim, 0);
  });
  return () => {
    unsubscribe();
    clearTimeout(pending);
  };
}
