import { describe, expect, it } from "vitest";

import {
  applyBudgetedChange,
  assembleMonths,
  placeholderMonth,
  singleMonthResult,
} from "@/features/budget/lib/month-data";
import { monthSetFor } from "@/features/budget/lib/months";
import type { CategoryGroupWithCategories, ConvertedMonthSummary } from "@/services/data-service";

import { category, group, summary } from "@/features/budget/lib/test-fixtures";

const groups: CategoryGroupWithCategories[] = [
  group("g1", "Bills", 1, [category("rent", "g1", "Rent", 1)]),
];

describe("assembleMonths", () => {
  it("shows the months an earlier set brought at once and waits only for the new one", () => {
    const dec = summary(2024, 12, []);
    const jan = summary(2025, 1, []);
    const set = monthSetFor(2025, 1, 3); // Dec, Jan, Feb
    const result = assembleMonths(
      set,
      undefined,
      [singleMonthResult(dec), singleMonthResult(jan), undefined],
      groups,
      true,
    );
    expect(result.budgetSummaries[0]).toBe(dec);
    expect(result.budgetSummaries[1]).toBe(jan);
    expect(result.loadingMonths).toEqual([{ year: 2025, month: 2 }]);
    expect(result.budgetSummaries[2]?.summary_stats).toBeUndefined();
  });

  it("prefers the set's own result, and after a failed read shows placeholders without waiting", () => {
    const set = monthSetFor(2025, 1, 1);
    const fresh = summary(2025, 1, []);
    const old = singleMonthResult(summary(2025, 1, []));
    const read = { months: [fresh], start_year: 2025, start_month: 1, month_count: 1 };
    expect(assembleMonths(set, read, [old], groups, false).budgetSummaries[0]).toBe(fresh);

    const failed = assembleMonths(set, undefined, [undefined], groups, false);
    expect(failed.loadingMonths).toEqual([]);
    expect(failed.budgetSummaries[0]).toEqual(placeholderMonth(2025, 1, groups));
  });
});

describe("placeholderMonth", () => {
  it("lists every category with zero amounts and has no group totals or summary figures", () => {
    const month = placeholderMonth(2025, 3, groups);
    expect(month.categories).toHaveLength(1);
    expect(month.categories[0]?.budget).toMatchObject({
      id: "rent-2025-3",
      budgeted: 0,
      available: 0,
    });
    expect(month.groups).toEqual([]);
    expect(month.summary_stats).toBeUndefined();
    expect(month.hidden_categories_summary.count).toBe(0);
  });
});

describe("applyBudgetedChange", () => {
  const base = (): ConvertedMonthSummary =>
    summary(2025, 1, [
      { id: "rent", group: "g1", budgeted: 10000, activity: -2000, available: 3000 },
    ]);

  it("sets the entry's budgeted amount and moves its available by the difference", () => {
    const jan = base();
    const feb = summary(2025, 2, [{ id: "rent", group: "g1", budgeted: 0, available: 3000 }]);
    const result = { months: [jan, feb], start_year: 2025, start_month: 1, month_count: 2 };
    const changed = applyBudgetedChange(result, "rent", 2025, 1, 15000, 2);
    const entry = changed.months[0]!.categories[0]!.budget;
    expect(entry).toMatchObject({
      budgeted: 150,
      budgeted_minor: 15000,
      available: 80,
      available_minor: 8000,
    });
    expect(changed.months[1]).toBe(feb);
    expect(changed.months[0]!.total_budgeted).toBe(jan.total_budgeted);
  });

  it("keeps fractions exact by working in minor units", () => {
    const jan = summary(2025, 1, [{ id: "rent", group: "g1", budgeted: 10, available: 20 }]);
    const changed = applyBudgetedChange(singleMonthResult(jan), "rent", 2025, 1, 30, 2);
    expect(changed.months[0]!.categories[0]!.budget.available).toBe(0.4);
  });

  it("returns the same result when it holds no entry for that category and month", () => {
    const result = singleMonthResult(base());
    expect(applyBudgetedChange(result, "rent", 2025, 2, 100, 2)).toBe(result);
    expect(applyBudgetedChange(result, "food", 2025, 1, 100, 2)).toBe(result);
  });
});
