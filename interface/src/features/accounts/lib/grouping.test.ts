import { describe, expect, it } from "vitest";

import {
  groupOpenAccounts,
  sortClosedAccounts,
  sumBalances,
} from "@/features/accounts/lib/grouping";
import { withBalance, type AccountWithBalance } from "@/lib/api/use-accounts";
import type { AccountType } from "@/types/api";

function account(
  id: string,
  name: string,
  type: AccountType,
  minor: number,
  closed = false,
  digits = 2,
): AccountWithBalance {
  return withBalance(
    {
      id,
      ledger_id: "l",
      name,
      account_type: type,
      closed_at: closed ? "2024-01-01T00:00:00.000Z" : null,
      transfer_category_id: null,
      current_balance_minor: minor,
      created_at: "",
      updated_at: "",
    },
    digits,
  );
}

const none = new Map<string, number>();

describe("sumBalances", () => {
  it.each([
    // balances, digits, exact total
    [[0.1, 0.2], 2, 0.3],
    [[1234.56, -0.57, 0.01], 2, 1234],
    [[0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7], 2, 2.8],
    [[12.345, 0.001], 3, 12.346],
    [[1500, 250], 0, 1750],
    [[], 2, 0],
  ])("%j with %i digits adds up to %d", (balances, digits, total) => {
    expect(sumBalances(balances, digits)).toBe(total);
  });
});

describe("groupOpenAccounts", () => {
  it("groups the open accounts by type in the fixed order, sorted by name, with totals", () => {
    const accounts = [
      account("t1", "Brokerage", "tracking", 500000),
      account("c2", "savings", "cash", 20),
      account("k1", "Visa", "credit", -12345),
      account("c1", "Checking", "cash", 10),
      account("c3", "Old wallet", "cash", 999, true),
      account("c4", "Émile", "cash", 1),
    ];

    const groups = groupOpenAccounts(accounts, none, 2);

    expect(
      groups.map((g) => [g.type, g.label, g.accounts.map((a) => a.account.name), g.total]),
    ).toEqual([
      ["cash", "Cash", ["Checking", "Émile", "savings"], 0.31],
      ["credit", "Credit", ["Visa"], -123.45],
      ["tracking", "Tracking", ["Brokerage"], 5000],
    ]);
  });

  it("shows snapshot balances for open accounts and adds those, records for the rest", () => {
    const accounts = [account("a", "A", "cash", 100), account("b", "B", "cash", 250)];

    const [cash] = groupOpenAccounts(accounts, new Map([["a", 7.5]]), 2);

    expect(cash?.accounts.map((a) => a.balance)).toEqual([7.5, 2.5]);
    expect(cash?.total).toBe(10);
  });

  it("lists closed accounts apart, by name, with their records' balances", () => {
    const accounts = [
      account("z", "Zeta", "loan", -100, true),
      account("a", "Alpha", "cash", 100),
      account("b", "Beta", "credit", 5, true),
    ];

    expect(sortClosedAccounts(accounts).map((a) => [a.account.name, a.balance])).toEqual([
      ["Beta", 0.05],
      ["Zeta", -1],
    ]);
    expect(groupOpenAccounts(accounts, new Map([["z", 50]]), 2).map((g) => g.type)).toEqual([
      "cash",
    ]);
  });
});
