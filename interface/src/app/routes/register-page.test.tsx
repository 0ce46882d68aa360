import { act, cleanup, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";

import { RegisterPage } from "@/app/routes/register-page";
import { HEAD_ROWS, PAGE_ROWS } from "@/features/transactions/api/use-transactions";
import { compactList } from "@/test/page-harness";
import { dto, LEDGER } from "@/test/register-fixtures";
import {
  callsOf,
  categoryGroups,
  installBridge,
  ledgerRecord,
  renderInLedger,
  stubLayoutApis,
  type Handler,
} from "@/test/register-harness";
import type { AccountDto } from "@/types/api";

const toasts = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }));
vi.mock("sonner", () => ({ toast: toasts }));

// Every hold on success messages the page takes, and whether it was given back.
const holds = vi.hoisted(() => ({ taken: 0, released: 0 }));
vi.mock("@/lib/reads-settled", async (importOriginal) => {
  const actual = await importOriginal<typeof import("@/lib/reads-settled")>();
  return {
    ...actual,
    holdDrawing: () => {
      holds.taken += 1;
      const release = actual.holdDrawing();
      return () => {
        holds.released += 1;
        release();
      };
    },
  };
});

function accountRecord(overrides: Partial<AccountDto> = {}): AccountDto {
  return {
    id: "a1",
    ledger_id: LEDGER,
    name: "Checking",
    account_type: "cash",
    closed_at: null,
    transfer_category_id: null,
    current_balance_minor: 12000,
    created_at: "",
    updated_at: "",
    ...overrides,
  };
}

function setUp({
  account = accountRecord(),
  readyToLock = 1,
  transactionList = (): unknown => compactList(),
}: {
  account?: AccountDto;
  readyToLock?: number;
  transactionList?: Handler;
} = {}) {
  return installBridge({
    ledger_get: () => ledgerRecord,
    account_list: () => [account, accountRecord({ id: "a2", name: "Savings" })],
    account_get: () => account,
    transaction_list: transactionList,
    transaction_reconciliation_summary: () => ({
      cleared_balance_minor: 5000,
      ready_to_lock_minor: 5000,
      ready_to_lock_count: readyToLock,
    }),
    transaction_reconcile_cleared: () => ({ locked_count: readyToLock }),
    category_group_list: () => categoryGroups(),
    transaction_payee_suggestions: () => [],
  });
}

const ctrl = (letter: string) => userEvent.keyboard(`{Control>}${letter}{/Control}`);

describe("the register's shortcuts", () => {
  beforeEach(() => {
    stubLayoutApis();
    toasts.success.mockClear();
  });
  afterEach(cleanup);

  it("opens the entry row with Ctrl+N in an open account's register", async () => {
    setUp();
    renderInLedger(<RegisterPage accountId="a1" />);
    await screen.findByRole("heading", { name: "Checking" });
    await ctrl("n");
    expect(await screen.findByRole("row", { name: "New transaction" })).toBeDefined();
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Date");
  });

  it("opens the entry row for a Ctrl+N pressed while the rows still load", async () => {
    let sendRows = () => {};
    const rows = new Promise<void>((resolve) => (sendRows = resolve));
    setUp({ transactionList: () => rows.then(() => compactList()) });
    renderInLedger(<RegisterPage accountId="a1" />);
    await screen.findByRole("heading", { name: "Checking" });
    await screen.findByText("Loading transactions...");
    await ctrl("n");
    sendRows();
    expect(await screen.findByRole("row", { name: "New transaction" })).toBeDefined();
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Date");
  });

  it.each([
    ["the all-accounts view", undefined, accountRecord()],
    ["a closed account", "a1", accountRecord({ closed_at: "2025-01-01" })],
  ])("does nothing for Ctrl+N in %s", async (_, accountId, account) => {
    setUp({ account });
    renderInLedger(<RegisterPage accountId={accountId} />);
    await screen.findByRole("heading", { name: accountId ? "Checking" : "All Accounts" });
    await screen.findByText(/No transactions yet/);
    await ctrl("n");
    expect(screen.queryByRole("row", { name: "New transaction" })).toBeNull();
  });

  it("reconciles one row with the singular sentence and toast", async () => {
    const invoke = setUp();
    renderInLedger(<RegisterPage accountId="a1" />);
    await waitFor(() =>
      expect(screen.getByRole("button", { name: /Reconcile/ }).getAttribute("aria-disabled")).toBe(
        null,
      ),
    );
    await ctrl("l");
    const dialog = await screen.findByRole("dialog", { name: "Reconcile transactions" });
    expect(dialog.textContent).toContain(
      "Should match your statement balance. 1 transaction will be locked.",
    );
    expect(dialog.textContent).toContain("$50.00");
    const confirm = screen.getByRole("button", { name: "Reconcile" });
    await waitFor(() => expect(document.activeElement).toBe(confirm));
    await userEvent.click(confirm);
    await waitFor(() =>
      expect(toasts.success).toHaveBeenCalledWith("1 cleared transaction locked"),
    );
    expect(callsOf(invoke, "transaction_reconcile_cleared")).toEqual([
      { ledgerId: LEDGER, accountId: "a1" },
    ]);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("leaves Ctrl+L alone while a dialog is open", async () => {
    setUp({ readyToLock: 2 });
    renderInLedger(<RegisterPage accountId="a1" />);
    await waitFor(() =>
      expect(screen.getByRole("button", { name: /Reconcile/ }).getAttribute("aria-disabled")).toBe(
        null,
      ),
    );
    await userEvent.click(screen.getByRole("button", { name: "Account Settings" }));
    await screen.findByRole("dialog", { name: "Edit Account" });
    await ctrl("l");
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(screen.queryByRole("dialog", { name: "Reconcile transactions" })).toBeNull();
  });
});

describe("a register whose rows cannot be read", () => {
  beforeEach(stubLayoutApis);
  afterEach(cleanup);

  it("says so with the core's message and reads again on request", async () => {
    let failing = true;
    const invoke = installBridge({
      ledger_get: () => ledgerRecord,
      account_list: () => [accountRecord()],
      account_get: () => accountRecord(),
      transaction_list: () => {
        if (failing) throw { kind: "storage", message: "Storage error: disk I/O error" };
        return compactList();
      },
      transaction_reconciliation_summary: () => ({
        cleared_balance_minor: 0,
        ready_to_lock_minor: 0,
        ready_to_lock_count: 0,
      }),
      category_group_list: () => categoryGroups(),
      transaction_payee_suggestions: () => [],
    });
    renderInLedger(<RegisterPage accountId="a1" />);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("Error loading transactions");
    expect(alert.textContent).toContain("Storage error: disk I/O error");
    // The frame stays: the header and its buttons are still there.
    expect(screen.getByRole("heading", { name: "Checking" })).toBeDefined();

    failing = false;
    const reads = callsOf(invoke, "transaction_list").length;
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    await screen.findByText(/No transactions yet/);
    expect(callsOf(invoke, "transaction_list").length).toBeGreaterThan(reads);
  });
});

describe("a register opened with nothing read yet", () => {
  beforeEach(stubLayoutApis);
  afterEach(cleanup);

  it("shows the newest whole months first, and every row once the whole list is there", async () => {
    const records = [
      dto({ payee: "December Rent", date: "2025-12-02" }),
      dto({ payee: "December Shop", date: "2025-12-01" }),
      dto({ payee: "November Shop", date: "2025-11-20" }),
      dto({ payee: "November Fuel", date: "2025-11-03" }),
    ];
    let sendWhole = () => {};
    const whole = new Promise<void>((resolve) => (sendWhole = resolve));
    const invoke = setUp({
      readyToLock: 0,
      // The first read stops inside November: only December is whole.
      transactionList: (args) =>
        args.perPage === HEAD_ROWS
          ? { ...compactList(records.slice(0, 3)), pagination: { total_count: 4 } }
          : whole.then(() => compactList(records)),
    });
    renderInLedger(<RegisterPage accountId="a1" />);
    await screen.findByText("December Rent");
    expect(screen.getByText("December Shop")).toBeDefined();
    expect(screen.queryByText("November Shop")).toBeNull();
    // The whole list is asked for after the first screenful.
    await waitFor(() => expect(callsOf(invoke, "transaction_list")).toHaveLength(2));
    expect(callsOf(invoke, "transaction_list")[0]).toMatchObject({ accountId: "a1", page: 1 });
    expect(callsOf(invoke, "transaction_list")[1]).toMatchObject({ page: 1, perPage: PAGE_ROWS });

    // Another order than the newest first needs every row.
    await userEvent.click(screen.getByRole("button", { name: /Payee/ }));
    expect(screen.getByText("Loading transactions...")).toBeDefined();
    expect(screen.queryByText("December Rent")).toBeNull();

    sendWhole();
    await screen.findByText("November Fuel");
    const order = screen
      .getAllByRole("row")
      .flatMap((row) => records.filter((r) => row.textContent?.includes(r.payee!)))
      .map((r) => r.payee);
    expect(order).toEqual(["December Rent", "December Shop", "November Fuel", "November Shop"]);
  });

  it("draws a list thousands of rows longer behind the rows shown, holding messages until then", async () => {
    // The first screenful is December; the whole list brings 2,500 more rows of November.
    const december = [dto({ payee: "December Rent", date: "2025-12-02" })];
    const november = Array.from({ length: 2500 }, (_, i) =>
      i === 0
        ? dto({ payee: "November Fuel", date: "2025-11-30" })
        : dto({ payee: "November Shop", date: "2025-11-20" }),
    );
    let sendWhole = () => {};
    const whole = new Promise<void>((resolve) => (sendWhole = resolve));
    setUp({
      readyToLock: 0,
      transactionList: (args) =>
        args.perPage === HEAD_ROWS
          ? { ...compactList([...december, november[0]!]), pagination: { total_count: 2501 } }
          : whole.then(() => compactList([...december, ...november])),
    });
    // Rows of their drawn height, so that only the rows in view are drawn.
    const height = vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(38);
    onTestFinished(() => height.mockRestore());
    renderInLedger(<RegisterPage accountId="a1" />);
    await screen.findByText("December Rent");
    holds.taken = 0;
    holds.released = 0;

    sendWhole();
    await screen.findByText("November Fuel");
    expect(screen.getByText("December Rent")).toBeDefined();
    expect(screen.getByRole("table", { name: "Transactions" }).getAttribute("aria-rowcount")).toBe(
      "2502",
    );
    await waitFor(() => expect(holds.released).toBe(1));
    expect(holds.taken).toBe(1);
  });
});
