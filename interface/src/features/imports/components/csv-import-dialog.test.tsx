import { cleanup, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { CsvImportDialog } from "@/features/imports/components/csv-import-dialog";
import { withBalance } from "@/lib/api/use-accounts";
import {
  callsOf,
  installBridge,
  ledger,
  LEDGER_ID,
  renderInLedger,
  stubLayoutApis,
  type Handler,
} from "@/test/page-harness";
import type { AccountDto, CsvPreviewResult, DateFormat } from "@/types/api";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

const FILE = { path: "/home/me/bank.csv", name: "bank.csv" };

function account(id: string, name: string, overrides: Partial<AccountDto> = {}) {
  return withBalance(
    {
      id,
      ledger_id: LEDGER_ID,
      name,
      account_type: "cash",
      closed_at: null,
      transfer_category_id: null,
      current_balance_minor: 0,
      created_at: "",
      updated_at: "",
      ...overrides,
    },
    2,
  );
}

function previewOf(amounts: number[], totalCount = amounts.length): CsvPreviewResult {
  return {
    transactions: amounts.map((amount_minor, i) => ({
      date: `2024-02-${String(i + 1).padStart(2, "0")}`,
      payee: `Payee ${i + 1}`,
      memo: i === 0 ? "first" : "",
      amount_minor,
    })),
    total_count: totalCount,
    column_mapping: {
      date: 0,
      payee: 1,
      amount: 2,
      inflow: null,
      outflow: null,
      memo: null,
      valid: true,
    },
    corrections: { invalid_dates: 0, invalid_amounts: 2, empty_payees: 1, empty_rows: 0 },
  };
}

function setup(
  handlers: Record<string, Handler>,
  props: Partial<Parameters<typeof CsvImportDialog>[0]> = {},
) {
  const invoke = installBridge({
    ledger_get: () => ledger({ date_format: "DMY" }),
    ...handlers,
  });
  const onClose = vi.fn();
  const view = renderInLedger(
    <CsvImportDialog file={FILE} accounts={[]} onClose={onClose} {...props} />,
  );
  return { invoke, onClose, ...view };
}

const importButton = () =>
  screen.getByRole("button", { name: "Import Transactions" }) as HTMLButtonElement;

beforeEach(stubLayoutApis);
afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

describe("CSV import dialog", { timeout: 20000 }, () => {
  it("shows a short file whole, with the date card in the ledger's format and the corrections", async () => {
    const { invoke } = setup(
      { import_csv_preview: () => previewOf([-4599, 120000, 0]) },
      { accounts: [account("a1", "Everyday")] },
    );
    expect(screen.getByText("Processing CSV file...")).toBeTruthy();
    expect(
      await screen.findByText("This file contains 3 transactions dating back to 01/02/2024."),
    ).toBeTruthy();
    expect(callsOf(invoke, "import_csv_preview")).toContainEqual({
      ledgerId: LEDGER_ID,
      filePath: FILE.path,
      dateFormat: "DMY",
    });

    const table = within(screen.getByRole("table"));
    const cells = table.getAllByRole("row").map((r) =>
      within(r)
        .queryAllByRole("cell")
        .map((c) => c.textContent),
    );
    expect(cells.slice(1)).toEqual([
      ["01/02/2024", "Payee 1", "first", "-$45.99"],
      ["02/02/2024", "Payee 2", "—", "+$1,200.00"],
      ["03/02/2024", "Payee 3", "—", "$0.00"],
    ]);
    const corrections = within(screen.getByRole("region", { name: "Data Quality Corrections" }));
    expect(corrections.getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "1 transaction has empty payee (will use 'Unknown')",
      "2 transactions have invalid amount (will use 0)",
    ]);
    expect(screen.getByText(/3 transactions will be imported from/).textContent).toContain(
      "3 transactions will be imported from bank.csv into",
    );
  });

  it.each<{ dateFormat: DateFormat; dates: string[] }>([
    { dateFormat: "MDY", dates: ["02/01/2024", "02/02/2024"] },
    { dateFormat: "YMD", dates: ["2024-02-01", "2024-02-02"] },
  ])(
    "writes the preview's dates the way a $dateFormat ledger does",
    async ({ dateFormat, dates }) => {
      setup({
        ledger_get: () => ledger({ date_format: dateFormat }),
        import_csv_preview: () => previewOf([-100, 200]),
      });
      expect(
        await screen.findByText(`This file contains 2 transactions dating back to ${dates[0]}.`),
      ).toBeTruthy();
      const rows = within(screen.getByRole("table")).getAllByRole("row").slice(1);
      expect(rows.map((r) => within(r).getAllByRole("cell")[0]!.textContent)).toEqual(dates);
    },
  );

  it("counts the whole file in the closing row, though only a part was previewed", async () => {
    const amounts = Array.from({ length: 100 }, (_, i) => -(i + 1) * 100);
    setup({ import_csv_preview: () => previewOf(amounts, 250) });
    expect(await screen.findByText("... and 245 more transactions to be imported")).toBeTruthy();
    expect(screen.getAllByRole("row")).toHaveLength(1 + 5 + 1);
  });

  it("imports into the only open account of the all-accounts view and reports the result", async () => {
    const user = userEvent.setup();
    const { invoke, onClose, client } = setup(
      {
        import_csv_preview: () => previewOf([-100]),
        import_csv_execute: () => ({
          imported_count: 1,
          skipped_count: 0,
          corrected_count: 2,
          corrections: { invalid_dates: 1, invalid_amounts: 1, empty_payees: 0, empty_rows: 0 },
          import_id: "imp-1",
          correction_summary: null,
          affected_months: [{ year: 2024, month: 2 }],
        }),
      },
      { accounts: [account("old", "Old", { closed_at: "2024-01-01" }), account("a1", "Everyday")] },
    );
    const stale = vi.spyOn(client, "invalidateQueries");
    const select = await screen.findByRole("combobox", { name: "Destination account" });
    expect((select as HTMLButtonElement).disabled).toBe(true);
    expect(select.textContent).toContain("Everyday");

    await user.click(importButton());
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(callsOf(invoke, "import_csv_execute")).toEqual([
      { ledgerId: LEDGER_ID, accountId: "a1", filePath: FILE.path, dateFormat: "DMY" },
    ]);
    expect(toast.success).toHaveBeenCalledWith("Import Complete", {
      description: "1 transactions imported successfully • 2 corrections",
    });
    // The core's import_complete marks what the import moved, its months and backup included.
    expect(stale).not.toHaveBeenCalled();
  });

  it("keeps the dialog open with the core's message when the import fails", async () => {
    const user = userEvent.setup();
    const { onClose } = setup(
      {
        import_csv_preview: () => previewOf([-100]),
        import_csv_execute: () => {
          throw { code: "validation", message: "Account does not belong to this ledger" };
        },
      },
      { accountId: "a1", accountName: "Everyday", accounts: [account("a1", "Everyday")] },
    );
    await user.click(await screen.findByRole("button", { name: "Import Transactions" }));
    const card = await screen.findByRole("alert");
    expect(card.textContent).toContain("Account does not belong to this ledger");
    expect(card.textContent).toContain("Please try again.");
    expect(onClose).not.toHaveBeenCalled();
    expect(importButton().disabled).toBe(false);
  });

  it("shows a refused preview with the column hint and allows no import", async () => {
    setup(
      {
        import_csv_preview: () => {
          throw {
            code: "import_error",
            message: "Cannot detect required columns (date, payee, amount) in CSV",
          };
        },
      },
      { accountId: "a1", accountName: "Everyday", accounts: [account("a1", "Everyday")] },
    );
    const card = await screen.findByRole("alert");
    expect(card.textContent).toContain(
      "Cannot detect required columns (date, payee, amount) in CSV",
    );
    expect(card.textContent).toContain(
      "Ensure the CSV has recognizable date, payee, and amount columns.",
    );
    expect(importButton().disabled).toBe(true);
  });

  it("lets the person choose among several open accounts, none chosen at first", async () => {
    const user = userEvent.setup();
    setup(
      { import_csv_preview: () => previewOf([-100]) },
      {
        accounts: [account("v", "Visa", { account_type: "credit" }), account("c", "Checking")],
      },
    );
    const select = await screen.findByRole("combobox", { name: "Destination account" });
    expect(select.textContent).toContain("Select an account...");
    expect(importButton().disabled).toBe(true);
    await user.click(select);
    const options = screen.getAllByRole("option").map((o) => o.textContent);
    expect(options).toEqual(["CheckingCash", "VisaCredit Card"]);
    await user.click(screen.getByRole("option", { name: /Visa/ }));
    expect(select.textContent).toContain("Visa");
    expect(importButton().disabled).toBe(false);
  });
});
