import { useQueryClient } from "@tanstack/react-query";
import { useEffect, type ReactNode } from "react";

import { CORE_EVENTS, staleKeysForEvent } from "@/lib/core-events";
import { bridge } from "@/lib/native-bridge";
import { useAppState } from "@/stores/app-state";

// While a ledger is open, every change the core announces marks the matching reads stale; the
// screens on view read again through commands.
export function CoreEventSubscriber({ children }: { children: ReactNode }) {
  const activeLedgerId = useAppState((s) => s.activeLedgerId);
  const queryClient = useQueryClient();

  useEffect(() => {
    if (activeLedgerId === null) return;
    let active = true;
    const subscriptions = CORE_EVENTS.map((name) =>
      bridge.listen(name, (payload) => {
        if (!active) return;
        for (const queryKey of staleKeysForEvent(name, payload, activeLedgerId)) {
          void queryClient.invalidateQueries({ queryKey });
        }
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
