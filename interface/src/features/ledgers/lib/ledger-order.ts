import { sortByLastUsed } from "@/lib/ordering";

export interface LedgerListOrder<T> {
  /** The open ledger, shown alone on top; null when none of the listed ledgers is open. */
  current: T | null;
  /** Everyone else: by last use when a ledger is open, else exactly as the core lists them. */
  others: T[];
}

export function orderLedgerList<T extends { id: string }>(
  ledgers: readonly T[],
  activeLedgerId: string | null,
  lastUsedAt: Record<string, number>,
): LedgerListOrder<T> {
  const current = ledgers.find((l) => l.id === activeLedgerId) ?? null;
  if (current === null) return { current: null, others: [...ledgers] };
  return {
    current,
    others: sortByLastUsed(
      ledgers.filter((l) => l !== current),
      lastUsedAt,
    ),
  };
}
