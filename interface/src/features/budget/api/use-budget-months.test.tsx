import { QueryClientProvider } from "@tanstack/react-query";
import { renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it } from "vitest";

import { budgetKeys } from "@/lib/query-keys";
import type { MonthRangeInput, MonthSummary } from "@/types/api";

import { useBudgetMonths } from "@/features/budget/api/use-budget-months";
import {
  callsOf,
  installBridge,
  ledger,
  LEDGER_ID,
  newClient,
  openLedger,
} from "@/features/budget/components/test-harness";
import { category, group } from "@/features/budget/lib/test-fixtures";

// What the core answers for a month: one category with its month number as budgeted amount.
function coreMonth(year: number, month: number): MonthSummary {
  return {
    year,
    month,
    income_minor: 0,
    budgeted_minor: month * 100,
    activity_minor: 0,
    available_to_budget_minor: 0,
    overspent_minor: 0,
    not_budgeted_last_month_minor: 0,
    overspent_last_month_minor: 0,
    total_outflows_minor: 0,
    total_balance_minor: 0,
    groups: [
      {
        group_id: "g1",
        group_name: "Bills",
        is_system: false,
        is_hidden: false,
        budgeted_minor: month * 100,
        activity_minor: 0,
        available_minor: 0,
        categories: [
          {
            category_id: "rent",
            category_name: "Rent",
            is_system: false,
            is_hidden: false,
            budgeted_minor: month * 100,
            activity_minor: 0,
            available_minor: 0,
          },
        ],
      },
    ],
    hidden_categories_summary: {
      count: 0,
      budgeted_minor: 0,
      activity_minor: 0,
      available_minor: 0,
    },
  };
}

function monthsOf({ start_year, start_month, end_year, end_month }: MonthRangeInput) {
  const out: MonthSummary[] = [];
  for (let i = start_year * 12 + start_month - 1; i <= end_year * 12 + end_month - 1; i++) {
    out.push(coreMonth(Math.floor(i / 12), (i % 12) + 1));
  }
  return out;
}

const groups = [group("g1", "Bills", 1, [category("rent", "g1", "Rent", 1)])];

describe("useBudgetMonths", () => {
  it("reads the neighbouring sets ahead and, after a step, waits only for the month not read yet", async () => {
    openLedger();
    const held: (() => void)[] = [];
    let holding = false;
    const invoke = installBridge({
      ledger_get: () => ledger(),
      budget_get_month_range: (args) => {
        const months = monthsOf(args.input as MonthRangeInput);
        return holding ? new Promise((resolve) => void held.push(() => resolve(months))) : months;
      },
    });
    const client = newClient();
    const wrapper = ({ children }: { children: ReactNode }) => (
      <QueryClientProvider client={client}>{children}</QueryClientProvider>
    );
    const { result, rerender } = renderHook(
      ({ month }) =>
        useBudgetMonths({ year: 2025, month, monthView: 3, categoryGroups: groups, enabled: true }),
      { wrapper, initialProps: { month: 1 } },
    );
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    expect(result.current.budgetSummaries.map((m) => [m.year, m.month, m.total_budgeted])).toEqual([
      [2024, 12, 12],
      [2025, 1, 1],
      [2025, 2, 2],
    ]);
    expect(client.getQueryData(budgetKeys.month(LEDGER_ID, 2025, 2))).toMatchObject({
      month_count: 1,
      start_month: 2,
    });
    // The sets around January were read ahead: Nov-Jan and Jan-Mar.
    await waitFor(() => expect(callsOf(invoke, "budget_get_month_range")).toHaveLength(3));
    expect(callsOf(invoke, "budget_get_month_range").map((a) => a.input)).toContainEqual({
      start_year: 2025,
      start_month: 1,
      end_year: 2025,
      end_month: 3,
    });

    // February's set (Jan-Mar) is fresh from the read ahead; March's (Feb-Apr) is not.
    holding = true;
    rerender({ month: 3 });
    expect(result.current.isLoading).toBe(true);
    expect(result.current.loadingMonths).toEqual([{ year: 2025, month: 4 }]);
    expect(result.current.budgetSummaries.map((m) => m.total_budgeted)).toEqual([2, 3, 0]);
    await waitFor(() => expect(held.length).toBeGreaterThan(0));
    held.splice(0).forEach((release) => release());
    await waitFor(() => expect(result.current.loadingMonths).toEqual([]));
    expect(result.current.budgetSummaries.map((m) => m.total_budgeted)).toEqual([2, 3, 4]);
  });
});
