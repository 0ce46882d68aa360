import { describe, expect, it } from "vitest";

import {
  accountsMissingCategory,
  buildImportRequest,
  buildPreview,
  changeAccountType,
  checkExportFileName,
  dataDateRange,
  errorRate,
  guessAccountType,
  initialAccountConfigs,
  listedIssues,
  pairTransfers,
  parseIssue,
  transactionCount,
} from "@/features/imports/lib/ynab-preview";
import type { PlanParseResult, YnabParseResponse, YnabTransaction } from "@/types/api";

let rowNumber = 1;
function row(overrides: Partial<YnabTransaction>): YnabTransaction {
  rowNumber += 1;
  return {
    row_number: rowNumber,
    account: "Checking",
    date: "2024-01-10",
    payee: "Shop",
    category_group: "Everyday",
    category: "Groceries",
    memo: null,
    amount_minor: -1000,
    is_transfer: false,
    is_starting_balance: false,
    is_inflow: false,
    transfer_to_account: null,
    ...overrides,
  };
}

function transfer(account: string, to: string, amount: number, date = "2024-01-10") {
  return row({
    account,
    date,
    payee: `Transfer : ${to}`,
    amount_minor: amount,
    is_transfer: true,
    transfer_to_account: to,
    category_group: null,
    category: null,
  });
}

const startingBalance = (account: string, date: string) =>
  row({ account, date, payee: "Starting Balance", amount_minor: 50000, is_starting_balance: true });

function response(
  transactions: YnabTransaction[],
  plan: Partial<PlanParseResult> | null = {},
  registerErrors: string[] = [],
): YnabParseResponse {
  return {
    register: {
      accounts: [...new Set(transactions.map((t) => t.account))].sort(),
      transactions,
      errors: registerErrors,
      stats: { total_rows: transactions.length + registerErrors.length },
    },
    plan:
      plan === null
        ? null
        : {
            category_groups: [],
            categories: {},
            budgets: [],
            errors: [],
            stats: { total_rows: 0 },
            ...plan,
          },
  };
}

describe("account type guess", () => {
  it.each([
    ["My Visa", "credit"],
    ["CC Amex", "credit"],
    ["cc\tSapphire", "credit"],
    ["Chase Credit  Card", "credit"],
    ["creditcard rewards", "credit"],
    ["Home Loan", "loan"],
    ["carloan", "loan"],
    ["Hire Purchase", "loan"],
    ["Sofa Instalment", "loan"],
    ["Roth IRA", "tracking"],
    ["Brokerage", "tracking"],
    ["Company 401k", "tracking"],
    ["Everyday Checking", "cash"],
    ["Stocks", "cash"],
    ["Loans Owed To Me", "cash"],
    ["Discovery Fund", "cash"],
  ])("%s is %s", (name, type) => {
    expect(guessAccountType(name)).toBe(type);
  });

  it("lets the first matching type win", () => {
    expect(guessAccountType("Visa Loan Investment")).toBe("credit");
    expect(guessAccountType("Mortgage Investment")).toBe("loan");
  });
});

describe("parse issues", () => {
  it.each([
    [
      "Row 12: Invalid date '13/45/2024' for format 'MDY'",
      12,
      "Invalid date '13/45/2024' for format 'MDY'",
    ],
    ["Row 3:Empty account name", 3, "Empty account name"],
    ["Row 7:", 7, "Unknown error"],
    ["Missing required column: 'inflow'", 0, "Missing required column: 'inflow'"],
  ])("%s", (text, rowNumber, message) => {
    expect(parseIssue(text)).toEqual({ row_number: rowNumber, error: message });
  });
});

describe("transfer pairing", () => {
  it("pairs two halves of one day within a minor unit, the negative one as the outflow", () => {
    const out = transfer("Checking", "Savings", -5000);
    const inn = transfer("Savings", "Checking", 5001);
    expect(pairTransfers([out, inn])).toEqual({
      pairs: [{ outflow: out, inflow: inn }],
      unmatched: [],
    });
    // The positive half first in the file still makes the negative one the outflow.
    expect(pairTransfers([inn, out]).pairs).toEqual([{ outflow: out, inflow: inn }]);
  });

  it.each([
    ["on different days", transfer("Savings", "Checking", 5000, "2024-01-11")],
    ["two minor units apart", transfer("Savings", "Checking", 5002)],
    ["naming another account", transfer("Savings", "Brokerage", 5000)],
    ["in the same account", transfer("Checking", "Checking", 5000)],
  ])("leaves halves unmatched %s", (_, other) => {
    const out = transfer("Checking", "Savings", -5000);
    expect(pairTransfers([out, other])).toEqual({ pairs: [], unmatched: [out, other] });
  });

  it("gives each row one partner, the first that fits in file order", () => {
    const out = transfer("Checking", "Savings", -5000);
    const first = transfer("Savings", "Checking", 5000);
    const second = transfer("Savings", "Checking", 5000);
    expect(pairTransfers([out, first, second])).toEqual({
      pairs: [{ outflow: out, inflow: first }],
      unmatched: [second],
    });
  });
});

describe("preview", () => {
  it("counts regular rows, both rows of each pair, unmatched rows and starting balances", () => {
    const rows = [
      ...Array.from({ length: 10 }, () => row({})),
      ...[1, 2, 3].flatMap((day) => [
        transfer("Checking", "Savings", -100 * day, `2024-01-0${day}`),
        transfer("Savings", "Checking", 100 * day, `2024-01-0${day}`),
      ]),
      transfer("Checking", "Visa", -700),
      startingBalance("Checking", "2024-01-01"),
      startingBalance("Savings", "2024-01-01"),
    ];
    const preview = buildPreview(response(rows));
    expect(transactionCount(preview)).toBe(10 + 2 * 3 + 1 + 2);
    expect(preview.stats.transfers).toEqual({ transfer_rows: 7, matched_pairs: 3, unmatched: 1 });
    expect(preview.accounts).toEqual([
      { name: "Checking", detected_type: "cash" },
      { name: "Savings", detected_type: "cash" },
    ]);
  });

  it("orders groups by name ignoring case and accents, Hidden Categories last", () => {
    const preview = buildPreview(
      response([], {
        category_groups: ["Hidden Categories", "éducation", "Bills"],
        categories: {
          "Hidden Categories": ["Old"],
          éducation: ["tuition", "Books"],
          Bills: ["Rent"],
          Debts: ["Car Payment"],
        },
        budgets: [
          {
            category_group: "Bills",
            category: "Rent",
            year: 2024,
            month: 1,
            budgeted_minor: 90000,
          },
          { category_group: "Bills", category: "Rent", year: 2024, month: 2, budgeted_minor: 0 },
        ],
      }),
    );
    expect(preview.category_groups).toEqual([
      { name: "Bills", is_hidden: false },
      { name: "Debts", is_hidden: false },
      { name: "éducation", is_hidden: false },
      { name: "Hidden Categories", is_hidden: true },
    ]);
    expect(preview.categories.map((c) => [c.group_name, c.name, c.is_hidden])).toEqual([
      ["Bills", "Rent", false],
      ["Debts", "Car Payment", false],
      ["éducation", "Books", false],
      ["éducation", "tuition", false],
      ["Hidden Categories", "Old", true],
    ]);
    expect(preview.budgets).toHaveLength(1);
  });

  it("reads a missing plan as an empty one", () => {
    const preview = buildPreview(response([row({})], null));
    expect(preview.category_groups).toEqual([]);
    expect(preview.stats.plan).toEqual({ total_rows: 0, error_count: 0 });
  });
});

describe("account configuration", () => {
  const plan = {
    category_groups: ["Debts", "Savings Goals"],
    categories: { Debts: ["Car Payment", "Mortgage"], "Savings Goals": ["Retirement"] },
  };

  it("defaults loan and tracking accounts to a category their name suggests", () => {
    const rows = ["Car Loan", "Home Mortgage", "Retirement Fund", "Boat Loan", "Car Wash"].map(
      (account) => row({ account }),
    );
    const configs = initialAccountConfigs(buildPreview(response(rows, plan)));
    expect(
      Object.fromEntries(configs.map((c) => [c.name, [c.type, c.transfer_category_key]])),
    ).toEqual({
      "Car Loan": ["loan", "Debts:Car Payment"],
      "Home Mortgage": ["loan", "Debts:Mortgage"],
      "Retirement Fund": ["tracking", "Savings Goals:Retirement"],
      "Boat Loan": ["loan", null],
      // A cash account gets no category even when one would fit.
      "Car Wash": ["cash", null],
    });
    expect(accountsMissingCategory(configs)).toBe(1);
  });

  it("drops the category on a switch to cash and keeps it on a switch to tracking", () => {
    const [carLoan] = initialAccountConfigs(
      buildPreview(response([row({ account: "Car Loan" })], plan)),
    );
    const tracking = changeAccountType(carLoan!, "tracking");
    expect(tracking.transfer_category_key).toBe("Debts:Car Payment");
    const backToLoan = changeAccountType(changeAccountType(carLoan!, "cash"), "loan");
    expect(backToLoan).toEqual({ name: "Car Loan", type: "loan", transfer_category_key: null });
    expect(accountsMissingCategory([backToLoan])).toBe(1);
  });
});

describe("import request", () => {
  it("sends rows by kind, pairs as [outflow, inflow], and the confirmed types", () => {
    const regular = row({});
    const inn = transfer("Savings", "Checking", 2500);
    const out = transfer("Checking", "Savings", -2500);
    const lone = transfer("Checking", "Visa", -900);
    const opening = startingBalance("Checking", "2024-01-01");
    const preview = buildPreview(
      response([regular, inn, out, lone, opening], {
        category_groups: ["Hidden Categories", "Bills"],
        categories: { "Hidden Categories": ["Old"], Bills: ["Rent", "Power"] },
        budgets: [
          { category_group: "Bills", category: "Rent", year: 2024, month: 1, budgeted_minor: 100 },
          { category_group: "Bills", category: "Power", year: 2024, month: 1, budgeted_minor: 0 },
        ],
      }),
    );
    const configs = initialAccountConfigs(preview).map((c) =>
      c.name === "Savings"
        ? { ...c, type: "tracking" as const, transfer_category_key: "Bills:Rent" }
        : c,
    );
    expect(buildImportRequest("ledger-9", preview, configs)).toEqual({
      ledger_id: "ledger-9",
      category_groups: ["Bills", "Hidden Categories"],
      categories: { Bills: ["Power", "Rent"], "Hidden Categories": ["Old"] },
      accounts: [
        { name: "Checking", detected_type: "cash", transfer_category_key: null },
        { name: "Savings", detected_type: "tracking", transfer_category_key: "Bills:Rent" },
      ],
      transactions: [regular],
      starting_balances: [opening],
      transfer_pairs: [[out, inn]],
      unmatched_transfers: [lone],
      budgets: [
        { category_group: "Bills", category: "Rent", year: 2024, month: 1, budgeted_minor: 100 },
      ],
    });
  });

  it("sends empty group and category lists when the plan has no groups", () => {
    const preview = buildPreview(response([row({})], {}));
    const request = buildImportRequest("l", preview, initialAccountConfigs(preview));
    expect([request.category_groups, request.categories]).toEqual([[], {}]);
  });
});

describe("file check", () => {
  it.each([
    ["Register.csv", null],
    ["Register.TSV", null],
    ["plan.Csv", null],
    ["register.txt", "File must be a .csv or .tsv file"],
    ["register.csv.bak", "File must be a .csv or .tsv file"],
    ["csv", "File must be a .csv or .tsv file"],
  ])("%s", (name, error) => {
    expect(checkExportFileName(name)).toBe(error);
  });
});

describe("summary figures", () => {
  it("takes the error rate over both files and lists the first ten issues", () => {
    const rows = Array.from({ length: 80 }, () => row({}));
    const registerErrors = Array.from({ length: 8 }, (_, i) => `Row ${i + 2}: Empty account name`);
    const preview = buildPreview(
      response(
        rows,
        {
          errors: [
            "Row 5: Invalid month format 'x'",
            "Row 6: Invalid month format 'y'",
            "Row 7: Invalid month format 'z'",
            "Row 8: Invalid month format 'w'",
          ],
          stats: { total_rows: 12 },
        },
        registerErrors,
      ),
    );
    expect(errorRate(preview)).toBe(12);
    const { shown, more } = listedIssues(preview);
    expect(more).toBe(2);
    expect(shown).toHaveLength(10);
    expect(shown[7]).toEqual({
      source: "Register.csv",
      row_number: 9,
      error: "Empty account name",
    });
    expect(shown[8]).toEqual({
      source: "Plan.csv",
      row_number: 5,
      error: "Invalid month format 'x'",
    });
  });

  it("has an error rate of 0 without rows", () => {
    expect(errorRate(buildPreview(response([], null)))).toBe(0);
  });

  it("spans the dates of regular rows, starting balances and unmatched transfers only", () => {
    const preview = buildPreview(
      response([
        row({ date: "2024-03-31" }),
        startingBalance("Checking", "2024-01-05"),
        transfer("Checking", "Savings", -100, "2023-12-01"),
        transfer("Savings", "Checking", 100, "2023-12-01"),
        transfer("Checking", "Visa", -100, "2024-02-10"),
      ]),
    );
    expect(dataDateRange(preview)).toEqual({ start: "Jan 5, 2024", end: "Mar 31, 2024" });
    expect(dataDateRange(buildPreview(response([])))).toBeNull();
  });
});
