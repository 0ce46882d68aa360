import type { QueryClient } from "@tanstack/react-query";

import {
  loanInterestMaterializeDue,
  recurringTransactionMaterializeDue,
} from "@/lib/api/due-items";
import { plainErrorText } from "@/lib/errors";
import { loanInterestKeys, recurringKeys, type QueryKey } from "@/lib/query-keys";
import { markStaleAfterWrite, type WriteCommand } from "@/lib/stale-after-write";

export const RECURRING_SWEEP_FAILED = "Recurring transactions could not be updated.";
export const LOAN_SWEEP_FAILED = "Some loan interest could not be generated.";

export interface SweepStatus<T> {
  result: T | null;
  error: string | null;
}

type Kind = "recurring" | "loan";

// One pending job per ledger and kind for the page's life: focus, visibility, the day timer and
// entering a ledger all join a job already on its way instead of asking the core again.
const pending: Record<Kind, Map<string, Promise<void>>> = {
  recurring: new Map(),
  loan: new Map(),
};

function guarded<T>(
  client: QueryClient,
  kind: Kind,
  ledgerId: string,
  call: () => Promise<T>,
  statusKey: QueryKey,
  fallback: string,
  command: WriteCommand,
): Promise<void> {
  const running = pending[kind].get(ledgerId);
  if (running) return running;
  // The guard lets go once the core has replied, not once the reads it causes have come back.
  const release = () => {
    if (pending[kind].get(ledgerId) === job) pending[kind].delete(ledgerId);
  };
  const job: Promise<void> = call().then(
    async (result) => {
      release();
      client.setQueryData<SweepStatus<T>>(statusKey, { result, error: null });
      await markStaleAfterWrite(client, command, ledgerId);
    },
    (error: unknown) => {
      release();
      client.setQueryData<SweepStatus<T>>(statusKey, {
        result: null,
        // An envelope's message is not shown here: the status keeps the job's own sentence.
        error: plainErrorText(error, fallback),
      });
    },
  );
  pending[kind].set(ledgerId, job);
  return job;
}

export function sweepRecurring(client: QueryClient, ledgerId: string): Promise<void> {
  return guarded(
    client,
    "recurring",
    ledgerId,
    () => recurringTransactionMaterializeDue(ledgerId),
    recurringKeys.sweepStatus(ledgerId),
    RECURRING_SWEEP_FAILED,
    "recurring_transaction_materialize_due",
  );
}

export function sweepLoanInterest(client: QueryClient, ledgerId: string): Promise<void> {
  return guarded(
    client,
    "loan",
    ledgerId,
    () => loanInterestMaterializeDue(ledgerId),
    loanInterestKeys.sweepStatus(ledgerId),
    LOAN_SWEEP_FAILED,
    "loan_interest_materialize_due",
  );
}

// Both jobs; neither ever rejects, their failures go to the sweep statuses.
export function startSweep(client: QueryClient, ledgerId: string) {
  return { recurring: sweepRecurring(client, ledgerId), loan: sweepLoanInterest(client, ledgerId) };
}

// Until one second past the coming local midnight, and never less than a second.
export function msUntilNextSweep(now: Date): number {
  const next = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 0, 0, 1);
  return Math.max(1000, next.getTime() - now.getTime());
}
