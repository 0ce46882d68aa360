import { useQuery } from "@tanstack/react-query";
import { useEffect, useMemo } from "react";

import { accountDeletionInfo, accountGet, accountList } from "@/lib/api/accounts";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { minorToMajor } from "@/lib/format";
import { accountDeletionInfoKeys, accountKeys } from "@/lib/query-keys";
import { useAccountsStore } from "@/stores/accounts-store";
import { useActiveLedgerId } from "@/stores/app-state";
import type { AccountDto, AccountType } from "@/types/api";

export interface AccountWithBalance extends AccountDto {
  current_balance_minor: number;
  current_balance: number;
  is_closed: boolean;
}

export function withBalance(account: AccountDto, minorUnit: number): AccountWithBalance {
  const minor = account.current_balance_minor ?? 0;
  return {
    ...account,
    current_balance_minor: minor,
    current_balance: minorToMajor(minor, minorUnit),
    is_closed: account.closed_at !== null && account.closed_at !== undefined,
  };
}

export function useAccounts() {
  const ledgerId = useActiveLedgerId();
  const { minorUnit } = useDisplaySettings();
  const setAccounts = useAccountsStore((s) => s.setAccounts);

  const query = useQuery({
    queryKey: accountKeys.all(ledgerId),
    queryFn: () => accountList(ledgerId),
  });

  const accounts = useMemo(
    () => (query.data ?? []).map((a) => withBalance(a, minorUnit)),
    [query.data, minorUnit],
  );
  useEffect(() => {
    if (query.data) setAccounts(accounts);
  }, [accounts, query.data, setAccounts]);

  const openAccounts = useMemo(() => accounts.filter((a) => !a.is_closed), [accounts]);
  const closedAccounts = useMemo(() => accounts.filter((a) => a.is_closed), [accounts]);
  const byId = useAccountsStore((s) => s.byId);
  const list = useAccountsStore((s) => s.list);
  const totalActiveBalance = useAccountsStore((s) => s.totalActiveBalance);

  return {
    accounts: openAccounts,
    openAccounts,
    closedAccounts,
    allAccounts: accounts,
    isLoading: query.isLoading,
    error: query.error,
    refetch: query.refetch,
    getAccountById: (id: string): AccountWithBalance | undefined => byId[id],
    getAccountsByType: (type: AccountType) => list.filter((a) => a.account_type === type),
    totalActiveBalance,
  };
}

export function useAccount(id: string | undefined) {
  const ledgerId = useActiveLedgerId();
  const { minorUnit } = useDisplaySettings();
  return useQuery({
    queryKey: accountKeys.detail(ledgerId, id ?? ""),
    queryFn: () => accountGet(id!),
    enabled: typeof id === "string" && id.length > 0,
    select: (a: AccountDto) => withBalance(a, minorUnit),
  });
}

export function useAccountDeletionInfo(id: string | undefined, enabled = true) {
  const ledgerId = useActiveLedgerId();
  return useQuery({
    queryKey: accountDeletionInfoKeys.detail(ledgerId, id ?? ""),
    queryFn: () => accountDeletionInfo(id!),
    enabled: enabled && typeof id === "string" && id.length > 0,
    staleTime: 0,
  });
}
