import { describe, expect, it } from "vitest";

import { placeholderMonth } from "@/features/budget/lib/month-data";
import { buildRows, hasHiddenItems, HIDDEN_ROW_ID } from "@/features/budget/lib/rows";

import { category, group, summary } from "@/features/budget/lib/test-fixtures";

const bills = group("g1", "Bills", 2, [
  category("water", "g1", "Water", 2),
  category("rent", "g1", "Rent", 1),
  category("old", "g1", "Old Gym", 3, { is_hidden: true }),
]);
const food = group("g2", "Food", 1, [category("groceries", "g2", "Groceries", 1)]);
const system = group("sys", "Account Activity", 0, [category("inflow", "sys", "Inflow", 1)], {
  is_system_category_group: true,
});
const attic = group("g3", "Attic", 3, [category("boxes", "g3", "Boxes", 1)], { is_hidden: true });

const ids = (rows: { id: string }[]) => rows.map((r) => r.id);

describe("buildRows", () => {
  it("lists shown groups and their shown categories in sort order, the hidden row last", () => {
    const groups = [bills, food, system, attic];
    const rows = buildRows(groups, [summary(2025, 1, [])], hasHiddenItems(groups));
    expect(ids(rows)).toEqual([
      "group-g2",
      "category-groceries",
      "group-g1",
      "category-rent",
      "category-water",
      HIDDEN_ROW_ID,
    ]);
    expect(rows[2]!.sortOrder).toBe(2000);
    expect(rows[3]!.sortOrder).toBe(2001);
  });

  it("has no hidden row while nothing is hidden, and keeps it last among many groups", () => {
    const plain = [food];
    expect(ids(buildRows(plain, [], hasHiddenItems(plain)))).not.toContain(HIDDEN_ROW_ID);
    const many = Array.from({ length: 12 }, (_, i) =>
      group(`m${i}`, `G${i}`, 100 + i, [category(`c${i}`, `m${i}`, `C${i}`, 1)]),
    );
    const rows = buildRows([...many, attic], [], hasHiddenItems([...many, attic]));
    expect(rows[rows.length - 1]!.id).toBe(HIDDEN_ROW_ID);
  });

  it("keeps two groups that share a sort order apart", () => {
    const a = group("a", "A", 5, [category("a1", "a", "A1", 1), category("a2", "a", "A2", 2)]);
    const b = group("b", "B", 5, [category("b1", "b", "B1", 1)]);
    expect(ids(buildRows([a, b], [], false))).toEqual([
      "group-a",
      "category-a1",
      "category-a2",
      "group-b",
      "category-b1",
    ]);
  });

  it("takes the figures of each month, zero for a category the month does not list", () => {
    const jan = summary(2025, 1, [
      { id: "rent", group: "g1", budgeted: 120000, activity: -120000, available: 5000 },
    ]);
    const hiddenTotals = { ...jan.hidden_categories_summary, count: 1, budgeted: 7, available: 3 };
    const rows = buildRows([bills], [{ ...jan, hidden_categories_summary: hiddenTotals }], true);
    const byId = new Map(rows.map((r) => [r.id, r]));
    expect(byId.get("category-rent")!.budgetData["2025-1"]).toEqual({
      budgeted: 1200,
      activity: -1200,
      available: 50,
      year: 2025,
      month: 1,
    });
    expect(byId.get("category-water")!.budgetData["2025-1"]!.budgeted).toBe(0);
    expect(byId.get("group-g1")!.budgetData["2025-1"]!.budgeted).toBe(1200);
    expect(byId.get(HIDDEN_ROW_ID)!.budgetData["2025-1"]).toMatchObject({
      budgeted: 7,
      available: 3,
    });
  });

  it("sums a placeholder month's group from its shown categories", () => {
    const month = placeholderMonth(2025, 2, [bills]);
    month.categories[0]!.budget.budgeted = 10;
    month.categories[2]!.budget.budgeted = 99; // the hidden one
    const rows = buildRows([bills], [month], false);
    expect(rows[0]!.budgetData["2025-2"]!.budgeted).toBe(10);
  });
});
