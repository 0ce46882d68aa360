import { useMutation, useQueryClient, type QueryKey } from "@tanstack/react-query";
import { toast } from "sonner";

import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { formatDecimal, majorToMinor } from "@/lib/format";
import { budgetKeys } from "@/lib/query-keys";
import { markStaleAfterWrite } from "@/lib/stale-after-write";
import { toastFailure } from "@/lib/toast";
import { dataService } from "@/services/data-service";
import { useActiveLedgerId } from "@/stores/app-state";

import { applyBudgetedChange, isMonthResult } from "@/features/budget/lib/month-data";
import type { CalculationType } from "@/features/budget/lib/assignment";

interface BudgetEdit {
  year: number;
  month: number;
  categoryId: string;
  /** Major units. */
  amount: number;
}

interface Period {
  year: number;
  month: number;
}

type Snapshot = [QueryKey, unknown][];

export const BUDGET_UPDATE_FAILED = "Failed to update budget. Please try again.";

export function useBudgetMutations() {
  const ledgerId = useActiveLedgerId();
  const client = useQueryClient();
  const ledgerBudgets = budgetKeys.ledger(ledgerId);
  const { numberFormat } = useDisplaySettings();
  const n = (count: number) => formatDecimal(count, numberFormat, 0);

  const update = useMutation({
    mutationFn: ({ year, month, categoryId, amount }: BudgetEdit) =>
      dataService.updateBudgetAmount(ledgerId, year, month, categoryId, amount),
    // An older reply still on its way must not overwrite the figures shown from here on.
    onMutate: async ({ year, month, categoryId, amount }): Promise<Snapshot> => {
      await client.cancelQueries({ queryKey: ledgerBudgets });
      const snapshot: Snapshot = client.getQueriesData({ queryKey: ledgerBudgets });
      const digits = await dataService.minorUnitFor(ledgerId);
      const minor = majorToMinor(amount, digits);
      for (const [key, data] of snapshot) {
        if (!isMonthResult(data)) continue;
        const changed = applyBudgetedChange(data, categoryId, year, month, minor, digits);
        if (changed !== data) client.setQueryData(key, changed);
      }
      return snapshot;
    },
    // The rolled-back figures are read again, as a read the edit cancelled may have been
    // bringing newer ones.
    onError: (error, _edit, snapshot) => {
      for (const [key, data] of snapshot ?? []) client.setQueryData(key, data);
      toastFailure(BUDGET_UPDATE_FAILED, error);
      return markStaleAfterWrite(client, "budget_update_amount", ledgerId, { failed: true });
    },
  });

  const copy = useMutation({
    mutationFn: ({ year, month }: Period) =>
      dataService.copyBudgetFromPrevious(ledgerId, year, month),
    onSuccess: (reply) =>
      toast.success(`Copied ${n(reply.copied_count)} budget entries from previous month`),
    onError: (error) => toastFailure("Failed to copy budget from previous month", error),
  });

  const calculate = useMutation({
    mutationFn: ({
      categoryId,
      type,
      year,
      month,
    }: Period & { categoryId: string; type: string }) =>
      dataService.calculateHistoricalBudget(ledgerId, categoryId, type, year, month),
    onSuccess: () => markStaleAfterWrite(client, "budget_calculate_historical", ledgerId),
    onError: (error) => toastFailure("Failed to calculate budget", error),
  });

  const bulk = useMutation({
    mutationFn: ({ type, year, month }: Period & { type: string }) =>
      dataService.bulkCalculateHistorical(ledgerId, type, year, month),
    onSuccess: (reply) => toast.success(`Updated ${n(reply.updated_count)} budget entries`),
    onError: (error) => toastFailure("Failed to calculate budgets", error),
  });

  return {
    updateBudget: (year: number, month: number, categoryId: string, amount: number) =>
      update.mutateAsync({ year, month, categoryId, amount }),
    copyFromPrevious: (year: number, month: number) => copy.mutateAsync({ year, month }),
    calculateHistorical: (categoryId: string, type: CalculationType, year: number, month: number) =>
      calculate.mutateAsync({ categoryId, type, year, month }),
    bulkCalculateHistorical: (type: CalculationType, year: number, month: number) =>
      bulk.mutateAsync({ type, year, month }),
    isUpdating: update.isPending,
    isCopying: copy.isPending,
    isCalculating: calculate.isPending,
    isBulkCalculating: bulk.isPending,
  };
}
