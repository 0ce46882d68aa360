import type { ReactNode } from "react";

import { StatusScreen } from "@/components/status-screen";
import { useDueItemsSweep } from "@/lib/use-due-items-sweep";

export const UPDATING_RECURRING = "Updating recurring transactions…";

// Holds the ledger's screens back until the schedules that fell due while it was closed are in
// its registers. Keyed by the ledger by its owner, so every ledger gets its own.
export function DueItemsSweep({ ledgerId, children }: { ledgerId: string; children: ReactNode }) {
  const ready = useDueItemsSweep(ledgerId);
  return ready ? children : <StatusScreen message={UPDATING_RECURRING} />;
}
