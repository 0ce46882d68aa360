import { act, cleanup, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { DueItemsSweep } from "@/components/due-items-sweep";
import { recurringKeys, loanInterestKeys } from "@/lib/query-keys";
import { msUntilNextSweep, RECURRING_SWEEP_FAILED, startSweep } from "@/lib/sweep";
import { callsOf, installBridge, newClient, renderInLedger } from "@/test/page-harness";

const RESULT = {
  generated_occurrence_count: 2,
  created_transaction_count: 2,
  blocked_rules: [],
  failed_rules: [],
  has_more_due: false,
};

// A reply the test hands out when it chooses.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("the next day's sweep", () => {
  it.each([
    ["just before midnight", new Date(2025, 2, 9, 23, 59, 59, 500), 1500],
    ["just after midnight", new Date(2025, 2, 10, 0, 0, 0, 500), 86_400_500],
    ["at noon", new Date(2025, 2, 10, 12, 0, 0), 43_201_000],
  ])("%s", (_, now, delay) => {
    expect(msUntilNextSweep(now)).toBe(delay);
  });
});

describe("the due-items sweep", () => {
  afterEach(cleanup);

  it("joins a pending job and lets go as soon as the core replies", async () => {
    const recurring = deferred<typeof RESULT>();
    const invoke = installBridge({
      recurring_transaction_materialize_due: () => recurring.promise,
      loan_interest_materialize_due: () => ({ failures: [] }),
    });
    const client = newClient();
    const first = startSweep(client, "L9");
    const second = startSweep(client, "L9");
    expect(second.recurring).toBe(first.recurring);
    expect(callsOf(invoke, "recurring_transaction_materialize_due")).toHaveLength(1);

    recurring.resolve(RESULT);
    await first.recurring;
    expect(client.getQueryData(recurringKeys.sweepStatus("L9"))).toEqual({
      result: RESULT,
      error: null,
    });
    startSweep(client, "L9");
    expect(callsOf(invoke, "recurring_transaction_materialize_due")).toHaveLength(2);
    await Promise.all(Object.values(startSweep(client, "L9")));
  });

  it("keeps failures in the statuses: a text as it is, an envelope as the job's own sentence", async () => {
    installBridge({
      recurring_transaction_materialize_due: () => {
        throw { code: "storage_error", message: "database is locked" };
      },
      loan_interest_materialize_due: () => {
        throw "";
      },
    });
    const client = newClient();
    const jobs = startSweep(client, "L8");
    await Promise.all([jobs.recurring, jobs.loan]);
    expect(client.getQueryData(recurringKeys.sweepStatus("L8"))).toEqual({
      result: null,
      error: "Recurring transactions could not be updated.",
    });
    expect(client.getQueryData(loanInterestKeys.sweepStatus("L8"))).toEqual({
      result: null,
      error: "Some loan interest could not be generated.",
    });
    expect(RECURRING_SWEEP_FAILED).toBe("Recurring transactions could not be updated.");
  });

  it("shows the ledger once the recurring job is done, without waiting for loan interest", async () => {
    const recurring = deferred<typeof RESULT>();
    const invoke = installBridge({
      recurring_transaction_materialize_due: () => recurring.promise,
      loan_interest_materialize_due: () => new Promise(() => {}),
    });
    const { unmount } = renderInLedger(
      <DueItemsSweep ledgerId="L7">
        <p>frame</p>
      </DueItemsSweep>,
    );
    expect(screen.getByRole("status").textContent).toBe("Updating recurring transactions…");

    // The window coming back while the first job runs joins it.
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(callsOf(invoke, "recurring_transaction_materialize_due")).toHaveLength(1);

    await act(async () => recurring.resolve(RESULT));
    expect(await screen.findByText("frame")).toBeTruthy();

    act(() => void window.dispatchEvent(new Event("focus")));
    expect(callsOf(invoke, "recurring_transaction_materialize_due")).toHaveLength(2);

    // Gone with its ledger: the window's return asks nothing more for it.
    unmount();
    window.dispatchEvent(new Event("focus"));
    expect(callsOf(invoke, "recurring_transaction_materialize_due")).toHaveLength(2);
  });

  it("sweeps again a second after midnight and sets itself for the next day", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    try {
      vi.setSystemTime(new Date(2025, 2, 9, 23, 59, 58));
      const invoke = installBridge({
        recurring_transaction_materialize_due: () => RESULT,
        loan_interest_materialize_due: () => ({ failures: [] }),
      });
      renderInLedger(
        <DueItemsSweep ledgerId="L6">
          <p>frame</p>
        </DueItemsSweep>,
      );
      await act(async () => {});
      expect(callsOf(invoke, "loan_interest_materialize_due")).toHaveLength(1);
      await act(async () => vi.advanceTimersByTimeAsync(2_999));
      expect(callsOf(invoke, "loan_interest_materialize_due")).toHaveLength(1);
      await act(async () => vi.advanceTimersByTimeAsync(2));
      expect(callsOf(invoke, "loan_interest_materialize_due")).toHaveLength(2);
      await act(async () => vi.advanceTimersByTimeAsync(86_400_000));
      expect(callsOf(invoke, "loan_interest_materialize_due")).toHaveLength(3);
    } finally {
      vi.useRealTimers();
    }
  });
});
