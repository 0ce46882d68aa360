import { describe, expect, it } from "vitest";

import {
  countUncategorized,
  dateFilterBounds,
  filterRows,
  presetBounds,
} from "@/features/transactions/lib/filters";
import { row } from "@/test/register-fixtures";

describe("presetBounds", () => {
  it.each([
    ["thisMonth", "2024-02-10", { from: "2024-02-01", to: "2024-02-29" }],
    ["thisMonth", "2025-12-31", { from: "2025-12-01", to: "2025-12-31" }],
    ["latest3Months", "2025-02-14", { from: "2024-12-01", to: "2025-02-28" }],
    ["thisYear", "2025-07-04", { from: "2025-01-01", to: "2025-12-31" }],
    ["allDates", "2025-07-04", null],
  ])("%s on %s", (choice, today, bounds) => {
    expect(presetBounds(choice, today)).toEqual(bounds);
  });
});

describe("dateFilterBounds", () => {
  const view = (custom: { from: string | null; to: string | null }, mode = true) => ({
    selectedDateRange: "thisMonth",
    isCustomRangeMode: mode,
    customDateRange: custom,
  });

  it("takes the custom range while its mode is on and both ends are set", () => {
    expect(dateFilterBounds(view({ from: "2025-01-05", to: "2025-01-05" }), "2025-03-01")).toEqual({
      from: "2025-01-05",
      to: "2025-01-05",
    });
  });

  it("falls back to the preset without both ends, and keeps every row for an unreadable end", () => {
    expect(dateFilterBounds(view({ from: "2025-01-05", to: null }), "2025-03-01")).toEqual({
      from: "2025-03-01",
      to: "2025-03-31",
    });
    expect(
      dateFilterBounds(view({ from: "2025-02-30", to: "2025-03-01" }), "2025-03-01"),
    ).toBeNull();
  });
});

describe("filterRows", () => {
  const rows = [
    row({ payee: "Corner SHOP", date: "2025-03-31" }),
    row({ payee: "Rent", category_display: "Housing", date: "2025-03-01" }),
    row({ payee: "Cafe", memo: "with Sam", category_id: null, date: "2025-02-28" }),
  ];
  const payees = (filters: Parameters<typeof filterRows>[1]) =>
    filterRows(rows, filters).map((r) => r.payee);

  it.each([
    ["shop", ["Corner SHOP"]],
    ["hous", ["Rent"]],
    ["sam", ["Cafe"]],
    // No match across the end of one field and the start of the next.
    ["shopgroceries", []],
  ])("searches %s in payee, category and memo", (search, expected) => {
    expect(payees({ search, dateBounds: null, uncategorizedOnly: false })).toEqual(expected);
  });

  it("keeps both days of a range and the uncategorised rows alone when asked", () => {
    const march = { from: "2025-03-01", to: "2025-03-31" };
    expect(payees({ search: "", dateBounds: march, uncategorizedOnly: false })).toEqual([
      "Corner SHOP",
      "Rent",
    ]);
    expect(payees({ search: "", dateBounds: null, uncategorizedOnly: true })).toEqual(["Cafe"]);
  });

  it("counts uncategorised rows of the whole scope", () => {
    expect(countUncategorized(rows)).toBe(1);
  });
});
