import { create } from "zustand";

import type { AccountWithBalance } from "@/lib/api/use-accounts";

interface AccountsStore {
  byId: Record<string, AccountWithBalance>;
  list: AccountWithBalance[];
  totalActiveBalance: number;
  setAccounts(accounts: AccountWithBalance[]): void;
  clear(): void;
}

// The last account list read, for code that needs an account by id outside a React read.
export const useAccountsStore = create<AccountsStore>()((set) => ({
  byId: {},
  list: [],
  totalActiveBalance: 0,
  setAccounts: (accounts) =>
    set({
      list: accounts,
      byId: Object.fromEntries(accounts.map((a) => [a.id, a])),
      totalActiveBalance: accounts
        .filter((a) => !a.is_closed)
        .reduce((sum, a) => sum + a.current_balance_minor, 0),
    }),
  clear: () => set({ byId: {}, list: [], totalActiveBalance: 0 }),
}));
