import { QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { toast } from "sonner";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { BUDGETS_UPDATED, staleKeysForEvent } from "@/lib/core-events";
import { budgetKeys } from "@/lib/query-keys";
import type { MultiMonthBudget } from "@/services/data-service";

import { useBudgetMutations } from "@/features/budget/api/use-budget-mutations";
import {
  callsOf,
  installBridge,
  ledger,
  LEDGER_ID,
  newClient,
  openLedger,
} from "@/features/budget/components/test-harness";
import { singleMonthResult } from "@/features/budget/lib/month-data";
import { summary } from "@/features/budget/lib/test-fixtures";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn() } }));

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const rangeKey = budgetKeys.multiMonth(LEDGER_ID, 2025, 1, 2025, 2);
const janKey = budgetKeys.month(LEDGER_ID, 2025, 1);

function cached(): MultiMonthBudget {
  return {
    months: [
      summary(2025, 1, [{ id: "rent", group: "g1", budgeted: 10000, available: 2500 }]),
      summary(2025, 2, [{ id: "rent", group: "g1", budgeted: 0, available: 2500 }]),
    ],
    start_year: 2025,
    start_month: 1,
    month_count: 2,
  };
}

const rent = (result: MultiMonthBudget | undefined, index = 0) =>
  result?.months[index]?.categories[0]?.budget;

function setup() {
  openLedger();
  const client = newClient();
  const range = cached();
  client.setQueryData(rangeKey, range);
  client.setQueryData(janKey, singleMonthResult(range.months[0]!));
  const reply = deferred<unknown>();
  const invoke = installBridge({
    ledger_get: () => ledger(),
    budget_update_amount: () => reply.promise,
  });
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>{children}</QueryClientProvider>
  );
  const { result } = renderHook(() => useBudgetMutations(), { wrapper });
  return { client, range, reply, invoke, result };
}

beforeEach(() => vi.mocked(toast.error).mockClear());

describe("updateBudget", () => {
  it("shows the new amount in every cached result of the month before the core answers", async () => {
    const { client, reply, invoke, result } = setup();
    let done!: Promise<unknown>;
    await act(async () => {
      done = result.current.updateBudget(2025, 1, "rent", 150);
      await vi.waitFor(() => expect(callsOf(invoke, "budget_update_amount")).toHaveLength(1));
    });
    expect(callsOf(invoke, "budget_update_amount")[0]).toEqual({
      ledgerId: LEDGER_ID,
      categoryId: "rent",
      year: 2025,
      month: 1,
      budgetedMinor: 15000,
    });
    for (const key of [rangeKey, janKey]) {
      expect(rent(client.getQueryData(key))).toMatchObject({ budgeted: 150, available: 75 });
    }
    // The later month waits for the core's carried-over figures.
    expect(rent(client.getQueryData(rangeKey), 1)).toMatchObject({ available: 25 });

    reply.resolve({ id: "b", budgeted_minor: 15000, activity_minor: 0, available_minor: 7500 });
    await act(() => done);
    // They come with the core's announcement of the month.
    const announced = { ledger_id: LEDGER_ID, year: 2025, month: 1 };
    for (const queryKey of staleKeysForEvent(BUDGETS_UPDATED, announced, LEDGER_ID)) {
      await client.invalidateQueries({ queryKey });
    }
    expect(client.getQueryState(rangeKey)?.isInvalidated).toBe(true);
  });

  it("puts every cached result back and says why when the core refuses", async () => {
    const { client, range, reply, result } = setup();
    let done!: Promise<unknown>;
    await act(async () => {
      done = result.current.updateBudget(2025, 1, "rent", 150).catch(() => "refused");
      reply.reject({ code: "validation", message: "Year must be 2000 or later" });
      expect(await done).toBe("refused");
    });
    expect(client.getQueryData(rangeKey)).toEqual(range);
    expect(rent(client.getQueryData(janKey))).toMatchObject({ budgeted: 100, available: 25 });
    // The edit cancelled any read bringing newer figures, so what was put back is read again.
    expect(client.getQueryState(rangeKey)?.isInvalidated).toBe(true);
    expect(toast.error).toHaveBeenCalledWith("Failed to update budget. Please try again.", {
      description: "Year must be 2000 or later",
    });
  });

  it("cancels a budget read in flight so its older reply cannot overwrite the new figures", async () => {
    const { client, reply, invoke, result } = setup();
    const slow = deferred<MultiMonthBudget>();
    void client.fetchQuery({ queryKey: rangeKey, queryFn: () => slow.promise, staleTime: 0 });
    await act(async () => {
      void result.current.updateBudget(2025, 1, "rent", 150);
      await vi.waitFor(() => expect(callsOf(invoke, "budget_update_amount")).toHaveLength(1));
    });
    slow.resolve(cached());
    await act(() => Promise.resolve());
    expect(rent(client.getQueryData(rangeKey))).toMatchObject({ budgeted: 150 });
    reply.resolve({});
  });
});
