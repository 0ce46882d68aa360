import { useEffect, useState } from "react";

import type { ShownBalances } from "@/features/accounts/lib/grouping";
import type { AccountWithBalance } from "@/lib/api/use-accounts";
import { BALANCE_SNAPSHOT_DELAY_MS, holdDrawing } from "@/lib/reads-settled";

export { BALANCE_SNAPSHOT_DELAY_MS };

const NO_SNAPSHOT: ShownBalances = new Map();

// An import or a bulk edit sends a burst of balance events, each followed by a fresh account
// read; the sidebar takes its balances from a snapshot made once the burst has settled, so it
// redraws them once instead of flickering through every intermediate figure. Until it is taken,
// a success message waits for it (see readsSettled).
export function useBalanceSnapshot(accounts: readonly AccountWithBalance[]): ShownBalances {
  const [snapshot, setSnapshot] = useState<ShownBalances>(NO_SNAPSHOT);
  const signature = JSON.stringify(
    accounts.filter((a) => !a.is_closed).map((a) => [a.id, a.current_balance]),
  );

  useEffect(() => {
    const release = holdDrawing();
    const timer = window.setTimeout(() => {
      setSnapshot(new Map(JSON.parse(signature) as [string, number][]));
      release();
    }, BALANCE_SNAPSHOT_DELAY_MS);
    return () => {
      window.clearTimeout(timer);
      release();
    };
  }, [signature]);

  return snapshot;
}
