import { useQueryClient, type Query, type QueryKey } from "@tanstack/react-query";
import { useEffect, type ReactNode } from "react";

import { CORE_EVENTS, staleKeysForEvent } from "@/lib/core-events";
import { bridge } from "@/lib/native-bridge";
import { transactionKeys } from "@/lib/query-keys";
import { useAppState } from "@/stores/app-state";

// While a ledger is open, every change the core announces marks the matching reads stale; the
// screens on view read again through commands.
//
// The reads of the events that arrive together are marked together: the core announces a write
// in several events, and each mark on its own would cancel and restart what the one before had
// started, so the core would answer every read again for each. A read that was already on its
// way when the first of the events came may have been answered before the write, so it is
// restarted; one sent since is answered after every write announced so far, and is joined.
export function CoreEventSubscriber({ children }: { children: ReactNode }) {
  const activeLedgerId = useAppState((s) => s.activeLedgerId);
  const queryClient = useQueryClient();

  useEffect(() => {
    if (activeLedgerId === null) return;
    let active = true;
    let batch: { keys: QueryKey[]; underway: Set<Query> } | null = null;
    const cache = queryClient.getQueryCache();
    const flush = () => {
      const marked = batch;
      batch = null;
      if (!active || marked === null) return;
      const stale = new Set<Query>();
      for (const queryKey of marked.keys) {
        for (const query of cache.findAll({ queryKey })) stale.add(query);
      }
      const older = (query: Query) => marked.underway.has(query);
      // The rows' reads go first: the core answers reads in the order they are asked, and the
      // row just saved (its balance, its place) is what the person looks at; the sidebar redraws
      // its balances a moment later anyway.
      const rows = (query: Query) => query.queryKey[0] === transactionKeys.root[0];
      for (const first of [true, false]) {
        void queryClient.invalidateQueries(
          { predicate: (query) => stale.has(query) && rows(query) === first && !older(query) },
          { cancelRefetch: false },
        );
        void queryClient.invalidateQueries({
          predicate: (query) => stale.has(query) && rows(query) === first && older(query),
        });
      }
    };
    const subscriptions = CORE_EVENTS.map((name) =>
      bridge.listen(name, (payload) => {
        if (!active) return;
        if (batch === null) {
          batch = { keys: [], underway: new Set(cache.findAll({ fetchStatus: "fetching" })) };
          setTimeout(flush, 0);
        }
        batch.keys.push(...staleKeysForEvent(name, payload, activeLedgerId));
      }),
    );
    return () => {
      active = false;
      // A subscription still pending now is undone as soon as it completes.
      for (const subscription of subscriptions) {
        subscription.then(
          (unsubscribe) => unsubscribe(),
          () => {},
        );
      }
    };
  }, [activeLedgerId, queryClient]);

  return <>{children}</>;
}
