import { describe, expect, it } from "vitest";

import {
  csvWarnings,
  importToastDescription,
  moreRowsText,
  toCsvPreview,
  type CsvImportOutcome,
} from "@/features/imports/lib/csv-import";
import type { CsvCorrections } from "@/types/api";

const none: CsvCorrections = {
  invalid_dates: 0,
  invalid_amounts: 0,
  empty_payees: 0,
  empty_rows: 0,
};

describe("preview warnings", () => {
  it("lists each non-zero counter in a fixed order, singular or plural", () => {
    expect(
      csvWarnings(
        { invalid_dates: 1, invalid_amounts: 3, empty_payees: 2, empty_rows: 1 },
        "comma_dot",
      ),
    ).toEqual([
      "2 transactions have empty payee (will use 'Unknown')",
      "1 transaction has invalid date (will use today's date)",
      "3 transactions have invalid amount (will use 0)",
      "1 empty row will be skipped",
    ]);
    expect(csvWarnings({ ...none, empty_rows: 4 }, "comma_dot")).toEqual([
      "4 empty rows will be skipped",
    ]);
    expect(csvWarnings(none, "comma_dot")).toEqual([]);
  });

  it("writes the counts as the ledger writes numbers", () => {
    expect(csvWarnings({ ...none, invalid_dates: 1234, empty_rows: 5678 }, "dot_comma")).toEqual([
      "1.234 transactions have invalid date (will use today's date)",
      "5.678 empty rows will be skipped",
    ]);
  });
});

describe("preview conversion", () => {
  it("turns minor units into the currency's major units and finds the earliest date", () => {
    const preview = toCsvPreview(
      {
        transactions: [
          { date: "2024-03-02", payee: "A", memo: "", amount_minor: -1250 },
          { date: "2024-01-15", payee: "B", memo: "x", amount_minor: 5 },
          { date: "", payee: "C", memo: "", amount_minor: 0 },
        ],
        total_count: 250,
        column_mapping: {
          date: 0,
          payee: 1,
          amount: 2,
          inflow: null,
          outflow: null,
          memo: null,
          valid: true,
        },
        corrections: { ...none, empty_rows: 2 },
      },
      3,
      "comma_dot",
    );
    expect(preview.transactions.map((t) => t.amount)).toEqual([-1.25, 0.005, 0]);
    expect(preview.earliest_transaction_date).toBe("2024-01-15");
    expect(preview.date_range).toEqual({ oldest: "2024-01-15", newest: "2024-03-02" });
    expect(preview.total_count).toBe(250);
    expect(preview.warnings).toEqual(["2 empty rows will be skipped"]);
  });
});

describe("closing row of the preview table", () => {
  it.each([
    [3, 3, "comma_dot", null],
    [5, 5, "comma_dot", null],
    [6, 6, "comma_dot", "... and 1 more transaction to be imported"],
    [250, 100, "comma_dot", "... and 245 more transactions to be imported"],
    [12000, 100, "comma_dot", "... and 11,995 more transactions to be imported"],
    [12000, 100, "dot_comma", "... and 11.995 more transactions to be imported"],
    [12000, 100, "space_comma", "... and 11\u202f995 more transactions to be imported"],
  ])("%i rows with %i previewed, %s", (count, previewed, numberFormat, text) => {
    expect(moreRowsText(count, previewed, numberFormat)).toBe(text);
  });
});

describe("success toast", () => {
  const outcome = (changes: Partial<CsvImportOutcome>): CsvImportOutcome => ({
    success: true,
    imported_count: 1200,
    skipped_count: 0,
    corrected_count: 0,
    correction_summary: [],
    import_id: "imp",
    affected_months: [],
    ...changes,
  });

  it.each([
    [{}, "1,200 transactions imported successfully"],
    [{ corrected_count: 2 }, "1,200 transactions imported successfully • 2 corrections"],
    [{ corrected_count: 1 }, "1,200 transactions imported successfully • 1 correction"],
    [
      {
        corrected_count: 3,
        skipped_count: 2,
        correction_summary: [
          "1 transaction corrected with payee 'Unknown'",
          "2 transactions corrected with today's date",
        ],
      },
      "1,200 transactions imported successfully • Corrections: 1 transaction corrected with payee 'Unknown', 2 transactions corrected with today's date • 2 skipped",
    ],
    // A summary that only reports skipped rows is not shown without corrections.
    [
      { skipped_count: 3, correction_summary: ["3 empty rows skipped"] },
      "1,200 transactions imported successfully • 3 skipped",
    ],
  ])("%o", (changes, text) => {
    expect(importToastDescription(outcome(changes), "comma_dot")).toBe(text);
  });

  it("writes its counts as the ledger writes numbers", () => {
    expect(
      importToastDescription(outcome({ corrected_count: 1500, skipped_count: 2500 }), "dot_comma"),
    ).toBe("1.200 transactions imported successfully • 1.500 corrections • 2.500 skipped");
  });
});
