import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { toast } from "sonner";

import {
  recurringTransactionCreate,
  recurringTransactionEnterNext,
  recurringTransactionList,
  recurringTransactionStop,
  recurringTransactionUpdate,
} from "@/features/recurring/api/commands";
import { NO_SWEEP_STATUS, type RecurringSweepStatus } from "@/features/recurring/lib/schedule-view";
import { recurringTransactionMaterializeDue } from "@/lib/api/due-items";
import { messageAwareErrorText } from "@/lib/errors";
import { DEFAULT_STALE_TIME_MS } from "@/lib/query-client";
import { recurringKeys } from "@/lib/query-keys";
import { markStaleAfterWrite, type WriteCommand } from "@/lib/stale-after-write";
import { useActiveLedgerId } from "@/stores/app-state";
import type {
  CreateRecurringRuleInput,
  RecurringMaterializationResultDto,
  UpdateRecurringRuleInput,
} from "@/types/api";

export const MATERIALIZE_FAILED = "Some recurring transactions could not be generated.";

export function useRecurringRules(accountId: string | undefined) {
  const ledgerId = useActiveLedgerId();
  return useQuery({
    queryKey: recurringKeys.projected(ledgerId, accountId),
    queryFn: () => recurringTransactionList(ledgerId, accountId),
    staleTime: DEFAULT_STALE_TIME_MS,
  });
}

// Kept only in the cache: what the last generation of due occurrences left behind.
export function useRecurringSweepStatus() {
  const ledgerId = useActiveLedgerId();
  const client = useQueryClient();
  const queryKey = recurringKeys.sweepStatus(ledgerId);
  return useQuery<RecurringSweepStatus>({
    queryKey,
    queryFn: () => client.getQueryData<RecurringSweepStatus>(queryKey) ?? NO_SWEEP_STATUS,
    initialData: NO_SWEEP_STATUS,
    staleTime: Infinity,
  });
}

export function useRecurringMutations() {
  const ledgerId = useActiveLedgerId();
  const client = useQueryClient();
  const record = (result: RecurringMaterializationResultDto | null, error: string | null = null) =>
    client.setQueryData<RecurringSweepStatus>(recurringKeys.sweepStatus(ledgerId), {
      result,
      error,
    });
  const refresh = (command: WriteCommand) => markStaleAfterWrite(client, command, ledgerId);
  const failure = (fallback: string) => (error: unknown) =>
    void toast.error(messageAwareErrorText(error, fallback));

  const createMutation = useMutation({
    mutationFn: (input: CreateRecurringRuleInput) => recurringTransactionCreate(ledgerId, input),
    onSuccess: async (reply) => {
      record(reply.materialization);
      await refresh("recurring_transaction_create");
      toast.success("Recurring transaction saved.");
    },
    onError: failure("Failed to save recurring transaction."),
  });
  const updateMutation = useMutation({
    mutationFn: ({ id, input }: { id: string; input: UpdateRecurringRuleInput }) =>
      recurringTransactionUpdate(ledgerId, id, input),
    onSuccess: async (reply) => {
      record(reply.materialization);
      await refresh("recurring_transaction_update");
      toast.success("Recurring transaction updated.");
    },
    onError: failure("Failed to update recurring transaction."),
  });
  const stopMutation = useMutation({
    mutationFn: ({ id, expectedRevision }: { id: string; expectedRevision: number }) =>
      recurringTransactionStop(ledgerId, id, expectedRevision),
    onSuccess: async () => {
      await refresh("recurring_transaction_stop");
      toast.success("Recurring transaction stopped.");
    },
    onError: failure("Failed to stop recurring transaction."),
  });
  const enterMutation = useMutation({
    mutationFn: (id: string) => recurringTransactionEnterNext(ledgerId, id),
    onSuccess: async (reply) => {
      record(reply);
      await refresh("recurring_transaction_enter_next");
      toast.success("Transaction entered and recurring schedule advanced.");
    },
    onError: failure("Failed to enter recurring transaction."),
  });
  const sweepMutation = useMutation({
    mutationFn: () => recurringTransactionMaterializeDue(ledgerId),
    onSuccess: async (reply) => {
      record(reply);
      await refresh("recurring_transaction_materialize_due");
    },
    onError: (error) => {
      const text = messageAwareErrorText(error, MATERIALIZE_FAILED);
      record(null, text);
      toast.error(text);
    },
  });

  return {
    createRecurring: createMutation.mutateAsync,
    updateRecurring: updateMutation.mutateAsync,
    stopRecurring: stopMutation.mutateAsync,
    enterRecurring: enterMutation.mutateAsync,
    materializeDue: sweepMutation.mutateAsync,
    createMutation,
    updateMutation,
    stopMutation,
    enterMutation,
    sweepMutation,
  };
}

export type RecurringMutations = ReturnType<typeof useRecurringMutations>;
