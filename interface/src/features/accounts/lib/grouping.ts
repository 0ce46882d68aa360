import currency from "currency.js";

import { ACCOUNT_TYPES, type AccountTypeInfo } from "@/features/accounts/lib/account-types";
import type { AccountWithBalance } from "@/lib/api/use-accounts";

export type ShownBalances = ReadonlyMap<string, number>;

export interface SidebarAccount {
  account: AccountWithBalance;
  /** The balance the sidebar shows, in major units. */
  balance: number;
}

export interface AccountGroup extends AccountTypeInfo {
  accounts: SidebarAccount[];
  total: number;
}

const byName = (a: SidebarAccount, b: SidebarAccount) =>
  a.account.name.localeCompare(b.account.name);

// Binary fractions make 0.1 + 0.2 come out as 0.30000000000000004; currency.js adds whole
// minor units at the currency's precision instead.
export function sumBalances(balances: readonly number[], minorUnit: number): number {
  const precision = Math.max(0, Math.trunc(minorUnit));
  return balances.reduce((sum, b) => sum.add(b), currency(0, { precision })).value;
}

// Open accounts show the latest snapshot's balance; closed ones and accounts the snapshot does
// not know yet show their record's own.
export function shownBalance(account: AccountWithBalance, snapshot: ShownBalances): number {
  if (account.is_closed) return account.current_balance;
  return snapshot.get(account.id) ?? account.current_balance;
}

export function groupOpenAccounts(
  accounts: readonly AccountWithBalance[],
  snapshot: ShownBalances,
  minorUnit: number,
): AccountGroup[] {
  return ACCOUNT_TYPES.flatMap((info) => {
    const members = accounts
      .filter((a) => !a.is_closed && a.account_type === info.type)
      .map((account) => ({ account, balance: shownBalance(account, snapshot) }))
      .sort(byName);
    if (members.length === 0) return [];
    const total = sumBalances(
      members.map((m) => m.balance),
      minorUnit,
    );
    return [{ ...info, accounts: members, total }];
  });
}

export function sortClosedAccounts(accounts: readonly AccountWithBalance[]): SidebarAccount[] {
  return accounts
    .filter((a) => a.is_closed)
    .map((account) => ({ account, balance: account.current_balance }))
    .sort(byName);
}
