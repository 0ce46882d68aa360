import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { shownBalance } from "@/features/accounts/lib/grouping";
import {
  BALANCE_SNAPSHOT_DELAY_MS,
  useBalanceSnapshot,
} from "@/features/accounts/lib/use-balance-snapshot";
import { withBalance, type AccountWithBalance } from "@/lib/api/use-accounts";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function account(id: string, minor: number, closed = false): AccountWithBalance {
  return withBalance(
    {
      id,
      ledger_id: "l",
      name: id,
      account_type: "cash",
      closed_at: closed ? "2024-01-01T00:00:00.000Z" : null,
      transfer_category_id: null,
      current_balance_minor: minor,
      created_at: "",
      updated_at: "",
    },
    2,
  );
}

// Records every figure the sidebar draws, in order.
function Balances({ accounts, drawn }: { accounts: AccountWithBalance[]; drawn: string[] }) {
  const snapshot = useBalanceSnapshot(accounts);
  drawn.push(accounts.map((a) => `${a.id}=${shownBalance(a, snapshot)}`).join(" "));
  return null;
}

function changes(drawn: string[]): string[] {
  return drawn.filter((d, i) => i === 0 || d !== drawn[i - 1]);
}

describe("useBalanceSnapshot", () => {
  it("redraws five balance changes 100 ms apart once, 150 ms after the last", () => {
    const drawn: string[] = [];
    const view = render(<Balances accounts={[account("a", 100)]} drawn={drawn} />);
    act(() => vi.advanceTimersByTime(BALANCE_SNAPSHOT_DELAY_MS));

    for (const minor of [200, 300, 400, 500, 600]) {
      view.rerender(<Balances accounts={[account("a", minor)]} drawn={drawn} />);
      act(() => vi.advanceTimersByTime(100));
    }
    expect(changes(drawn)).toEqual(["a=1"]);

    act(() => vi.advanceTimersByTime(BALANCE_SNAPSHOT_DELAY_MS - 100 - 1));
    expect(changes(drawn)).toEqual(["a=1"]);
    act(() => vi.advanceTimersByTime(1));
    expect(changes(drawn)).toEqual(["a=1", "a=6"]);
  });

  it("shows a new account and a closed one at their records' balances at once", () => {
    const drawn: string[] = [];
    const view = render(<Balances accounts={[account("a", 100)]} drawn={drawn} />);
    act(() => vi.advanceTimersByTime(BALANCE_SNAPSHOT_DELAY_MS));

    view.rerender(
      <Balances accounts={[account("a", 900, true), account("b", 250)]} drawn={drawn} />,
    );

    expect(drawn.at(-1)).toBe("a=9 b=2.5");
  });
});
