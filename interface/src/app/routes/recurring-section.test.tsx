import { cleanup, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ScheduleEditor } from "@/app/routes/register-page";
import { RecurringSection } from "@/features/recurring/components/recurring-section";
import { TransactionEntryForm } from "@/features/transactions/components/entry/transaction-entry-form";
import { recurringKeys } from "@/lib/query-keys";
import { registerScope, useAppState } from "@/stores/app-state";
import { LEDGER, row } from "@/test/register-fixtures";
import {
  callsOf,
  categoryGroups,
  installBridge,
  ledgerRecord,
  renderInLedger,
  stubLayoutApis,
  type Handler,
} from "@/test/register-harness";
import type { AccountDto, RecurringRuleDto } from "@/types/api";

const toasts = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }));
vi.mock("sonner", () => ({ toast: toasts }));

const CONFLICT = { code: "conflict", message: "Recurring transaction changed since it was opened" };

const account = (id: string, name: string): AccountDto => ({
  id,
  ledger_id: LEDGER,
  name,
  account_type: "cash",
  closed_at: null,
  transfer_category_id: null,
  current_balance_minor: 0,
  created_at: "",
  updated_at: "",
});

function schedule(overrides: Partial<RecurringRuleDto> = {}): RecurringRuleDto {
  return {
    id: "r1",
    ledger_id: LEDGER,
    rule_kind: "regular",
    source_account_id: "a1",
    destination_account_id: null,
    category_id: "food",
    payee: "Rent",
    memo: null,
    amount_minor: -120000,
    start_date: "2025-03-05",
    next_date: "2025-03-05",
    interval_count: 1,
    interval_unit: "month",
    anchor_day: 5,
    anchor_is_month_end: false,
    stopped_at: null,
    revision: 4,
    source_account_name: "Checking",
    destination_account_name: null,
    category_display: "Everyday: Groceries",
    source_account_is_closed: false,
    destination_account_is_closed: null,
    created_at: "",
    updated_at: "",
    ...overrides,
  };
}

function setUp(rules: RecurringRuleDto[], handlers: Record<string, Handler> = {}) {
  return installBridge({
    ledger_get: () => ledgerRecord,
    account_list: () => [account("a1", "Checking"), account("a2", "Savings")],
    category_group_list: () => categoryGroups(),
    transaction_payee_suggestions: () => [],
    recurring_transaction_list: () => rules,
    recurring_transaction_preview: () => ({ dates: ["2025-03-05", "2025-04-05", "2025-05-05"] }),
    ...handlers,
  });
}

function renderSection() {
  useAppState.setState({
    transactionViews: { [registerScope(LEDGER, "a1")]: { recurringExpanded: true } as never },
  });
  return renderInLedger(
    <div role="table">
      <RecurringSection accountId="a1" oneAccountView editor={ScheduleEditor} />
    </div>,
  );
}

describe("the recurring section", () => {
  beforeEach(() => {
    stubLayoutApis();
    toasts.success.mockClear();
    toasts.error.mockClear();
  });
  afterEach(cleanup);

  it("keeps the edit open with the conflict when the schedule moved on meanwhile", async () => {
    const invoke = setUp([schedule()], {
      recurring_transaction_update: () => {
        throw CONFLICT;
      },
    });
    renderSection();
    await userEvent.click(await screen.findByText("Rent"));
    const form = await screen.findByRole("row", { name: "Editing Rent" });
    await userEvent.click(within(form).getByRole("textbox", { name: "Memo" }));
    await userEvent.keyboard("monthly{Enter}");

    expect(await screen.findByText(CONFLICT.message)).toBeTruthy();
    expect(screen.getByRole("row", { name: "Editing Rent" })).toBeTruthy();
    expect(toasts.error).toHaveBeenCalledWith(CONFLICT.message);
    expect(callsOf(invoke, "recurring_transaction_update")[0]).toMatchObject({
      id: "r1",
      input: { memo: "monthly", expected_revision: 4, amount_minor: -120000, interval_count: 1 },
    });
  });

  it("draws a schedule on the register's columns, a transfer into the account as an inflow", async () => {
    setUp([
      schedule({ memo: "flat" }),
      schedule({
        id: "r2",
        rule_kind: "transfer",
        source_account_id: "a2",
        source_account_name: "Savings",
        destination_account_id: "a1",
        destination_account_name: "Checking",
        category_id: null,
        amount_minor: 5000,
        next_date: "2025-03-20",
        memo: null,
      }),
    ]);
    renderSection();
    await screen.findByText("Rent");
    const cells = (payee: string) =>
      within(screen.getByText(payee).closest<HTMLElement>('[role="row"]')!)
        .getAllByRole("cell")
        .map((cell) => cell.textContent);
    // select, date, payee, category, memo, outflow, inflow, balance, actions
    expect(cells("Rent").slice(4, 8)).toEqual(["flat", "1,200.00", "", ""]);
    expect(cells("Rent")[1]).toMatch(/05/);
    const transfer = screen.getAllByRole("row").find((r) => r.textContent?.includes("Savings"));
    const transferCells = within(transfer!)
      .getAllByRole("cell")
      .map((c) => c.textContent);
    expect(transferCells.slice(4, 8)).toEqual(["", "", "50.00", ""]);
    expect(transferCells[1]).toMatch(/20/);
  });

  it("blocks entering a schedule whose account is closed", async () => {
    setUp([
      schedule({
        rule_kind: "transfer",
        destination_account_id: "a2",
        destination_account_name: "Savings",
        destination_account_is_closed: true,
        category_id: null,
        amount_minor: 5000,
      }),
    ]);
    renderSection();
    expect(await screen.findByText("Blocked: Savings")).toBeTruthy();
    await userEvent.click(
      screen.getByRole("button", { name: "Recurring actions for Transfer to Savings" }),
    );
    const enter = await screen.findByRole("menuitem", { name: "Enter transaction" });
    expect(enter.getAttribute("aria-disabled")).toBe("true");
  });

  it("stops with the revision the confirmation opened on and says why it could not", async () => {
    const rules = [schedule()];
    const invoke = setUp(rules, {
      recurring_transaction_stop: () => {
        throw CONFLICT;
      },
    });
    const { client } = renderSection();
    await userEvent.click(
      await screen.findByRole("button", { name: "Recurring actions for Rent" }),
    );
    await userEvent.click(await screen.findByRole("menuitem", { name: "Stop recurring" }));
    await screen.findByRole("dialog", { name: "Stop recurring transaction?" });
    await userEvent.click(screen.getByRole("button", { name: "Stop Recurring" }));

    expect(await screen.findByRole("alert")).toHaveProperty("textContent", CONFLICT.message);
    expect(callsOf(invoke, "recurring_transaction_stop")).toEqual([
      { ledgerId: LEDGER, id: "r1", expectedRevision: 4 },
    ]);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    // The list is read again after a failed stop.
    await waitFor(() => expect(callsOf(invoke, "recurring_transaction_list").length).toBe(2));
    expect(client.getQueryData(recurringKeys.projected(LEDGER, "a1"))).toEqual(rules);
  });

  it("offers a retry of the catch-up while the sweep left work behind", async () => {
    const invoke = setUp([], {
      recurring_transaction_materialize_due: () => ({
        generated_occurrence_count: 100,
        created_transaction_count: 100,
        blocked_rules: [],
        failed_rules: [],
        has_more_due: false,
      }),
    });
    const { client } = renderSection();
    client.setQueryData(recurringKeys.sweepStatus(LEDGER), {
      result: {
        generated_occurrence_count: 100,
        created_transaction_count: 100,
        blocked_rules: [],
        failed_rules: [],
        has_more_due: true,
      },
      error: null,
    });
    expect(
      await screen.findByText("More overdue recurring transactions remain to be generated."),
    ).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Retry catch-up" }));
    expect(callsOf(invoke, "recurring_transaction_materialize_due")).toHaveLength(1);
    // Nothing left to say and no schedules: the section goes.
    await waitFor(() =>
      expect(screen.queryByRole("rowgroup", { name: "Recurring transactions" })).toBeNull(),
    );
  });
});

describe("the entry form's recurrence panel", () => {
  beforeEach(stubLayoutApis);
  afterEach(cleanup);

  function renderForm(overrides: Parameters<typeof row>[0] = {}) {
    setUp([]);
    const onSave = vi.fn(async () => undefined);
    renderInLedger(
      <TransactionEntryForm
        row={row({ id: "", date: "2025-03-05", ...overrides })}
        oneAccountView
        initialFocus="date"
        onSave={onSave}
        onCancel={() => {}}
      />,
    );
    return onSave;
  }

  it("switches on with r, refuses a count above 999 and saves the recurrence", async () => {
    const onSave = renderForm();
    await screen.findByRole("switch", { name: "Make this transaction recurring" });
    await userEvent.keyboard("r");
    const interval = screen.getByRole<HTMLInputElement>("textbox", { name: "Repeat interval" });
    await waitFor(() => expect(document.activeElement).toBe(interval));
    expect(await screen.findByText("Next: 04/05/2025 · 05/05/2025")).toBeTruthy();

    await userEvent.keyboard("12");
    await userEvent.keyboard("3");
    expect(interval.value).toBe("123");
    await userEvent.keyboard("4");
    expect(interval.value).toBe("123");
    expect(screen.getByText("Repeats every 123 months.")).toBeTruthy();

    await userEvent.click(screen.getByRole("textbox", { name: "Memo" }));
    await userEvent.keyboard("{Enter}");
    await waitFor(() => expect(onSave).toHaveBeenCalledOnce());
    expect((onSave.mock.calls[0] as unknown[])[1]).toEqual({
      enabled: true,
      interval_count: 123,
      interval_unit: "month",
    });
  });

  it("never offers recurrence on a Starting Balance row", async () => {
    renderForm({ payee: "Starting Balance", category_id: "inflow" });
    await userEvent.click(await screen.findByRole("textbox", { name: "Date" }));
    expect(screen.queryByRole("switch", { name: "Make this transaction recurring" })).toBeNull();
  });
});
