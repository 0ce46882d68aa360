import { cleanup, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { YnabImportScreen } from "@/features/imports/components/ynab-import-screen";
import {
  callsOf,
  installBridge,
  ledger,
  LEDGER_ID,
  renderInLedger,
  stubLayoutApis,
  type Handler,
} from "@/test/page-harness";
import type { YnabExecuteInput, YnabParseResponse, YnabTransaction } from "@/types/api";

const navigate = vi.fn();
vi.mock("@tanstack/react-router", () => ({ useNavigate: () => navigate }));

function row(n: number, overrides: Partial<YnabTransaction>): YnabTransaction {
  return {
    row_number: n,
    account: "Checking",
    date: "2024-01-05",
    payee: "Shop",
    category_group: "Bills",
    category: "Rent",
    memo: null,
    amount_minor: -1000,
    is_transfer: false,
    is_starting_balance: false,
    is_inflow: false,
    transfer_to_account: null,
    ...overrides,
  };
}

const rows = [
  row(2, { payee: "Starting Balance", amount_minor: 100000, is_starting_balance: true }),
  row(3, { date: "2024-03-31" }),
  row(4, {
    payee: "Transfer : Car Loan",
    amount_minor: -30000,
    is_transfer: true,
    transfer_to_account: "Car Loan",
  }),
  row(5, {
    account: "Car Loan",
    payee: "Transfer : Checking",
    amount_minor: 30000,
    is_transfer: true,
    transfer_to_account: "Checking",
  }),
  row(6, { account: "Boat Loan", amount_minor: -500 }),
];

const parsed: YnabParseResponse = {
  register: {
    accounts: ["Boat Loan", "Car Loan", "Checking"],
    transactions: rows,
    errors: ["Row 7: Invalid date '31/31/2024' for format 'MDY'"],
    stats: { total_rows: 6 },
  },
  plan: {
    category_groups: ["Bills", "Debts"],
    categories: { Bills: ["Rent"], Debts: ["Car Payment", "Boat Payment"] },
    budgets: [
      { category_group: "Bills", category: "Rent", year: 2024, month: 1, budgeted_minor: 90000 },
    ],
    errors: [],
    stats: { total_rows: 3 },
  },
};

function setup(execute: Handler) {
  const invoke = installBridge({
    ledger_get: () => ledger({ name: "Home", setup_status: "ynab_import_pending" }),
    import_ynab_parse: () => parsed,
    import_ynab_execute: execute,
  });
  const picks = ["/exports/register.txt", "/exports/Register.TSV", "/exports/Plan.csv"];
  window.__QM__!.dialogOpen = vi.fn(async () => picks.shift() ?? null);
  renderInLedger(<YnabImportScreen />);
  return invoke;
}

const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;

async function walkToSummary(user: ReturnType<typeof userEvent.setup>) {
  await user.click(button("Register.csv"));
  expect(await screen.findByText("File must be a .csv or .tsv file")).toBeTruthy();
  await user.click(button("Register.csv"));
  await user.click(button("Plan.csv"));
  await waitFor(() => expect(button("Parse Files").disabled).toBe(false));
  await user.click(button("Parse Files"));

  const report = within(await screen.findByRole("region", { name: "Register.csv parsed" }));
  expect(report.getByText("5 transactions")).toBeTruthy();
  expect(report.getByText("3 accounts")).toBeTruthy();
  expect(report.getByText("1 rows have issues (will review before import)")).toBeTruthy();
  await user.click(button("Continue"));

  expect(await screen.findByText("Review Categories")).toBeTruthy();
  expect(screen.getByRole("region", { name: "Debts" }).textContent).toContain("(2 categories)");
  await user.click(button("Continue"));

  expect(await screen.findByText("Configure Accounts")).toBeTruthy();
  const carLoan = within(screen.getByRole("region", { name: "Car Loan" }));
  expect(carLoan.getByRole("combobox", { name: "Payment category of Car Loan" }).textContent).toBe(
    "Debts / Car Payment",
  );
  // "Boat Loan" finds "Boat Payment" by its first word; switched away and back it has none.
  const boatType = screen.getByRole("combobox", { name: "Account type of Boat Loan" });
  await user.click(boatType);
  await user.click(screen.getByRole("option", { name: "Cash" }));
  expect(screen.queryByRole("combobox", { name: "Payment category of Boat Loan" })).toBeNull();
  await user.click(boatType);
  await user.click(screen.getByRole("option", { name: "Loan" }));
  expect(
    screen.getByText("1 account(s) need a payment category assigned before continuing."),
  ).toBeTruthy();
  expect(button("Continue").disabled).toBe(true);
  await user.click(screen.getByRole("combobox", { name: "Payment category of Boat Loan" }));
  await user.click(screen.getByRole("option", { name: "Bills / Rent" }));
  await user.click(button("Continue"));

  expect(await screen.findByText("Import Summary")).toBeTruthy();
}

beforeEach(() => {
  stubLayoutApis();
  window.scrollTo = vi.fn() as unknown as typeof window.scrollTo;
  navigate.mockClear();
});

afterEach(cleanup);

describe("YNAB import wizard", { timeout: 30000 }, () => {
  it("walks from the files to the import and sends what the person confirmed", async () => {
    const user = userEvent.setup();
    const invoke = setup(() => ({
      success: true,
      stats: {
        groups_created: 2,
        categories_created: 3,
        accounts_created: 3,
        transactions_created: 3,
        transfers_created: 1,
        starting_balances_created: 1,
        budgets_set: 1,
      },
      errors: [],
      affected_months: [{ year: 2024, month: 1 }],
    }));
    await walkToSummary(user);
    expect(callsOf(invoke, "import_ynab_parse")).toEqual([
      {
        ledgerId: LEDGER_ID,
        registerCsvPath: "/exports/Register.TSV",
        planCsvPath: "/exports/Plan.csv",
        dateFormat: "MDY",
      },
    ]);

    expect(screen.getByText(/This import will add data only to “Home”\./)).toBeTruthy();
    expect(screen.getByRole("group", { name: "Transactions" }).textContent).toContain("5");
    expect(screen.getByText("Jan 5, 2024 - Mar 31, 2024")).toBeTruthy();
    expect(screen.getByText("1 row(s) with issues")).toBeTruthy();
    expect(screen.getByText("Invalid date '31/31/2024' for format 'MDY'")).toBeTruthy();
    await user.click(button("Start Import"));

    expect(await screen.findByText("Import Complete!")).toBeTruthy();
    const sent = callsOf(invoke, "import_ynab_execute") as { input: YnabExecuteInput }[];
    expect(sent).toHaveLength(1);
    const input = sent[0]!.input;
    expect(input.accounts).toEqual([
      { name: "Boat Loan", detected_type: "loan", transfer_category_key: "Bills:Rent" },
      { name: "Car Loan", detected_type: "loan", transfer_category_key: "Debts:Car Payment" },
      { name: "Checking", detected_type: "cash", transfer_category_key: null },
    ]);
    expect(input.transfer_pairs).toEqual([[rows[2], rows[3]]]);
    expect(input.starting_balances).toEqual([rows[0]]);
    expect(input.categories).toEqual({ Bills: ["Rent"], Debts: ["Boat Payment", "Car Payment"] });

    const imported = within(screen.getByRole("region", { name: "Transactions created" }));
    expect(imported.getByRole("group", { name: "Matched transfer pairs" }).textContent).toContain(
      "1",
    );
    await user.click(button("Go to Home"));
    expect(navigate).toHaveBeenCalledWith({ to: "/budget" });
  });

  it("shows the core's reasons when the import does not succeed, and starts over on request", async () => {
    const user = userEvent.setup();
    setup(() => ({
      success: false,
      errors: ["Account 'Car Loan' needs a category", "Budget month out of range"],
    }));
    await walkToSummary(user);
    await user.click(button("Start Import"));
    expect(await screen.findByText("Import Failed")).toBeTruthy();
    expect(
      screen.getByText("Account 'Car Loan' needs a category, Budget month out of range"),
    ).toBeTruthy();
    await user.click(button("Try Again"));
    expect(await screen.findByText("Upload YNAB Export Files")).toBeTruthy();
    expect(button("Parse Files").disabled).toBe(true);
  });
});
