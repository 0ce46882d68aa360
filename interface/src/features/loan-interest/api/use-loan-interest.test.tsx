import { QueryClientProvider } from "@tanstack/react-query";
import { renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { toast } from "sonner";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { useLoanInterestMutations } from "@/features/loan-interest/api/use-loan-interest";
import { loanInterestKeys } from "@/lib/query-keys";
import { LOAN_SWEEP_FAILED } from "@/lib/sweep";
import { useAppState } from "@/stores/app-state";
import { callsOf, installBridge, LEDGER_ID, newClient, type Handler } from "@/test/page-harness";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn() } }));

function setup() {
  const client = newClient();
  useAppState.setState({ activeLedgerId: LEDGER_ID });
  // Reads of every kind the writes may touch, so their staleness can be seen.
  const keys = {
    thisLoan: loanInterestKeys.details("loan-1"),
    otherLoan: loanInterestKeys.details("loan-2"),
    accounts: ["accounts", "all", LEDGER_ID],
    transactions: ["transactions", LEDGER_ID, "account", "loan-1"],
    budgets: ["budgets", LEDGER_ID, "month", 2025, 3],
    otherLedger: ["transactions", "ledger-2"],
  };
  for (const key of Object.values(keys)) client.setQueryData(key, {});
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>{children}</QueryClientProvider>
  );
  const { result } = renderHook(() => useLoanInterestMutations(), { wrapper });
  const stale = () =>
    Object.fromEntries(
      Object.entries(keys).map(([name, key]) => [name, client.getQueryState(key)?.isInvalidated]),
    );
  return { client, result, stale };
}

beforeEach(() => vi.clearAllMocks());

describe("loan-interest writes", () => {
  it("mark the account's interest, the balances, rows and budgets stale, then say so", async () => {
    installBridge({
      loan_interest_match_statement: () => ({ transaction: null, adjustment_amount_minor: 0 }),
    });
    const { result, stale } = setup();
    await result.current.matchLoanStatement({
      account_id: "loan-1",
      statement_date: "2025-03-31",
      target_balance_minor: 0,
    });
    expect(stale()).toEqual({
      thisLoan: true,
      otherLoan: false,
      accounts: true,
      transactions: true,
      budgets: true,
      otherLedger: false,
    });
    expect(toast.success).toHaveBeenCalledWith("Loan statement balance matched.");
  });

  it("toast the core's message, or the fixed text when there is none", async () => {
    installBridge({
      loan_interest_add_rate: () => {
        throw { code: "conflict", message: "An interest rate already exists for 2025-03-01" };
      },
      loan_interest_recalculate_apply: () => {
        throw {};
      },
    });
    const { result } = setup();
    const input = { account_id: "loan-1", effective_date: "2025-03-01", annual_rate_micropct: 1 };
    await expect(result.current.addLoanInterestRate(input)).rejects.toBeTruthy();
    await expect(
      result.current.recalculateLoanInterest({ accountId: "loan-1", asOf: null }),
    ).rejects.toBeTruthy();
    expect(vi.mocked(toast.error).mock.calls).toEqual([
      ["An interest rate already exists for 2025-03-01"],
      ["Failed to refresh loan interest."],
    ]);
  });

  it("keep the due-interest retry's outcome as the ledger's last run", async () => {
    let fail = true;
    installBridge({
      loan_interest_materialize_due: () => {
        if (fail) throw { code: "storage_error", message: "database is locked" };
        return { failures: [], has_more_due: false };
      },
    });
    const { client, result, stale } = setup();
    const status = () => client.getQueryData(loanInterestKeys.sweepStatus(LEDGER_ID));

    await expect(result.current.materializeLoanInterestDue()).rejects.toBeTruthy();
    expect(status()).toEqual({ result: null, error: "database is locked" });
    expect(toast.error).toHaveBeenCalledWith("database is locked");

    fail = false;
    await result.current.materializeLoanInterestDue();
    expect(status()).toEqual({ result: { failures: [], has_more_due: false }, error: null });
    await waitFor(() => expect(stale()).toMatchObject({ thisLoan: true, otherLoan: true }));
  });
});

describe("turning interest on", () => {
  const input = {
    account_id: "loan-1",
    accrual_start_date: "2025-01-01",
    payee: "Loan interest",
    initial_rate_micropct: 5_000_000,
    enabled: true,
  };
  const summary = { created_posting_count: 3, failures: [], has_more_due: false };
  const details = () => ({ settings: null, rates: [], postings: [] });

  // Every loan's interest reads are stale only once the months were generated.
  it.each<[string, Handler, object, boolean]>([
    ["generates the due months", () => summary, { result: summary, error: null }, true],
    [
      "keeps a failed generation as the ledger's last run",
      () => {
        throw { code: "storage_error", message: "database is locked" };
      },
      { result: null, error: LOAN_SWEEP_FAILED },
      false,
    ],
  ])("%s before it says it is on", async (_, materialize, outcome, everyLoanStale) => {
    const invoke = installBridge({
      loan_interest_configure: details,
      loan_interest_materialize_due: materialize,
    });
    const { client, result, stale } = setup();
    const status = () => client.getQueryData(loanInterestKeys.sweepStatus(LEDGER_ID));
    let statusAtToast: unknown;
    vi.mocked(toast.success).mockImplementationOnce(() => {
      statusAtToast = status();
      return 0;
    });

    await result.current.configureLoanInterest(input);
    expect(callsOf(invoke, "loan_interest_materialize_due")).toEqual([
      { ledgerId: LEDGER_ID, asOf: null },
    ]);
    expect(toast.success).toHaveBeenCalledWith("Loan interest automation enabled.");
    expect(statusAtToast).toEqual(outcome);
    expect(toast.error).not.toHaveBeenCalled();
    expect(stale()).toMatchObject({
      thisLoan: true,
      otherLoan: everyLoanStale,
      accounts: true,
      transactions: true,
      budgets: true,
      otherLedger: false,
    });
  });

  it("generates nothing when the core refuses the set-up", async () => {
    const invoke = installBridge({
      loan_interest_configure: () => {
        throw { code: "conflict", message: "Loan interest is already configured for this account" };
      },
      loan_interest_materialize_due: () => summary,
    });
    const { result } = setup();
    await expect(result.current.configureLoanInterest(input)).rejects.toBeTruthy();
    expect(callsOf(invoke, "loan_interest_materialize_due")).toEqual([]);
    expect(toast.error).toHaveBeenCalledWith(
      "Loan interest is already configured for this account",
    );
    expect(toast.success).not.toHaveBeenCalled();
  });
});
