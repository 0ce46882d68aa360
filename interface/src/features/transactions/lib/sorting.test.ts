import { describe, expect, it } from "vitest";

import { nextSort, sortRows, type SortState } from "@/features/transactions/lib/sorting";
import { row } from "@/test/register-fixtures";

const rows = [
  row({ id: "b", payee: "beta", amount_minor: 500, date: "2025-03-02", created_at: "1" }),
  row({ id: "a", payee: "Alpha", amount_minor: -300, date: "2025-03-02", created_at: "1" }),
  row({ id: "c", payee: "alpha", amount_minor: -900, date: "2025-03-02", created_at: "2" }),
  row({ id: "d", payee: "Delta", amount_minor: 100, date: "2025-01-15", created_at: "9" }),
];

describe("sortRows", () => {
  it.each<[string, SortState, string[]]>([
    // Same day: by creation, then by id.
    ["date, newest first", { column: "date", descending: true }, ["c", "b", "a", "d"]],
    ["date, oldest first", { column: "date", descending: false }, ["d", "a", "b", "c"]],
    // Ties keep the incoming order in both directions.
    ["payee, ignoring case", { column: "payee", descending: false }, ["a", "c", "b", "d"]],
    ["payee, descending", { column: "payee", descending: true }, ["d", "b", "a", "c"]],
    ["outflow, inflows as 0", { column: "outflow", descending: true }, ["c", "a", "b", "d"]],
    ["inflow, outflows as 0", { column: "inflow", descending: false }, ["a", "c", "d", "b"]],
  ])("by %s", (_, sort, ids) => {
    expect(sortRows(rows, sort).map((r) => r.id)).toEqual(ids);
  });

  it("leaves its input in place", () => {
    const before = rows.map((r) => r.id);
    sortRows(rows, { column: "date", descending: false });
    expect(rows.map((r) => r.id)).toEqual(before);
  });
});

describe("nextSort", () => {
  it("sorts a new column ascending and turns an ascending one around", () => {
    expect(nextSort({ column: "date", descending: true }, "payee")).toEqual({
      column: "payee",
      descending: false,
    });
    expect(nextSort({ column: "payee", descending: false }, "payee").descending).toBe(true);
    expect(nextSort({ column: "payee", descending: true }, "payee").descending).toBe(false);
  });
});
