import {
  skipToken,
  useQueries,
  useQuery,
  useQueryClient,
  type QueryClient,
} from "@tanstack/react-query";
import { useEffect, useMemo } from "react";

import { stepMonth } from "@/lib/dates";
import { DEFAULT_STALE_TIME_MS } from "@/lib/query-client";
import { budgetKeys } from "@/lib/query-keys";
import {
  dataService,
  type CategoryGroupWithCategories,
  type MultiMonthBudget,
} from "@/services/data-service";
import { useAppState } from "@/stores/app-state";

import {
  assembleMonths,
  singleMonthResult,
  type BudgetMonth,
} from "@/features/budget/lib/month-data";
import { monthSetFor, type MonthSet, type YearMonth } from "@/features/budget/lib/months";

const rangeKey = (ledgerId: string, set: MonthSet) =>
  budgetKeys.multiMonth(ledgerId, set.startYear, set.startMonth, set.endYear, set.endMonth);

// Every month of a result is kept under its own key too, so that a later month set that shares
// it shows it at once.
function storeSingleMonths(client: QueryClient, ledgerId: string, result: MultiMonthBudget) {
  for (const month of result.months) {
    client.setQueryData(
      budgetKeys.month(ledgerId, month.year, month.month),
      singleMonthResult(month),
    );
  }
}

async function readMonthSet(client: QueryClient, ledgerId: string, set: MonthSet) {
  const result = await dataService.getMultiMonthBudget(
    ledgerId,
    set.startYear,
    set.startMonth,
    set.endYear,
    set.endMonth,
  );
  storeSingleMonths(client, ledgerId, result);
  return result;
}

// Kept outside the hook so the cache can reuse its result while the months do not change.
const monthData = (results: { data?: unknown }[]) =>
  results.map((r) => r.data as MultiMonthBudget | undefined);

export interface BudgetMonthsOptions {
  year: number;
  month: number;
  monthView: number;
  /** The ledger's groups with their categories, hidden ones included. */
  categoryGroups: CategoryGroupWithCategories[];
  enabled: boolean;
}

export interface BudgetMonthsResult {
  monthSet: MonthSet;
  budgetSummaries: BudgetMonth[];
  isLoading: boolean;
  loadingMonths: YearMonth[];
}

export function useBudgetMonths({
  year,
  month,
  monthView,
  categoryGroups,
  enabled,
}: BudgetMonthsOptions): BudgetMonthsResult {
  const ledgerId = useAppState((s) => s.activeLedgerId);
  const client = useQueryClient();
  const monthSet = useMemo(() => monthSetFor(year, month, monthView), [year, month, monthView]);
  const active = enabled && ledgerId !== null;

  const range = useQuery({
    queryKey: rangeKey(ledgerId ?? "", monthSet),
    queryFn: () => readMonthSet(client, ledgerId!, monthSet),
    staleTime: DEFAULT_STALE_TIME_MS,
    enabled: active,
  });

  // Only watched, never read by themselves: they hold what earlier month sets brought.
  const singles = useQueries({
    queries: monthSet.months.map((m) => ({
      queryKey: budgetKeys.month(ledgerId ?? "", m.year, m.month),
      queryFn: skipToken,
    })),
    combine: monthData,
  });

  // Optimistic edits and restores change the set's result in place; its months follow.
  useEffect(() => {
    if (ledgerId !== null && range.data) storeSingleMonths(client, ledgerId, range.data);
  }, [client, ledgerId, range.data]);

  const hasData = range.data !== undefined;
  useEffect(() => {
    if (!active || !hasData) return;
    for (const delta of [-1, 1]) {
      const next = stepMonth(year, month, delta);
      const set = monthSetFor(next.year, next.month, monthView);
      void client.prefetchQuery({
        queryKey: rangeKey(ledgerId!, set),
        queryFn: () => readMonthSet(client, ledgerId!, set),
        staleTime: DEFAULT_STALE_TIME_MS,
      });
    }
  }, [active, hasData, client, ledgerId, year, month, monthView]);

  const { budgetSummaries, loadingMonths } = useMemo(
    () => assembleMonths(monthSet, range.data, singles, categoryGroups, range.isLoading),
    [monthSet, range.data, singles, categoryGroups, range.isLoading],
  );

  return { monthSet, budgetSummaries, isLoading: range.isLoading, loadingMonths };
}
