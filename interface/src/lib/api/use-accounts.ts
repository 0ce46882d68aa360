import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useMemo } from "react";

import {
  accountClose,
  accountCreate,
  accountDelete,
  accountDeletionInfo,
  accountGet,
  accountList,
  accountReopen,
  accountUpdate,
} from "@/lib/api/accounts";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { minorToMajor } from "@/lib/format";
import {
  accountDeletionInfoKeys,
  accountKeys,
  budgetKeys,
  categoryDeletionInfoKeys,
  categoryGroupDeletionInfoKeys,
  categoryGroupKeys,
  ledgerKeys,
  loanInterestKeys,
  recurringKeys,
  transactionKeys,
} from "@/lib/query-keys";
import { useAccountsStore } from "@/stores/accounts-store";
import { useActiveLedgerId } from "@/stores/app-state";
import type { AccountDto, AccountType, CreateAccountInput, UpdateAccountInput } from "@/types/api";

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
  const queryClient = useQueryClient();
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

  const stale = (...keys: (readonly unknown[])[]) =>
    Promise.all(keys.map((queryKey) => queryClient.invalidateQueries({ queryKey })));

  const create = useMutation({
    mutationFn: (input: CreateAccountInput) => accountCreate(ledgerId, input),
    // Every account starts with its opening row: it is in the registers, and an opening balance
    // other than zero is income of its month, which the budget and the deletion dialogs count.
    onSuccess: (_account, input) =>
      stale(
        accountKeys.all(ledgerId),
        categoryGroupKeys.all(ledgerId),
        transactionKeys.ledger(ledgerId),
        ledgerKeys.stats,
        ...(input.opening_balance_minor !== 0
          ? [
              budgetKeys.ledger(ledgerId),
              categoryDeletionInfoKeys.ledger(ledgerId),
              categoryGroupDeletionInfoKeys.ledger(ledgerId),
            ]
          : []),
      ),
  });
  const update = useMutation({
    mutationFn: ({ id, data }: { id: string; data: UpdateAccountInput }) => accountUpdate(id, data),
    onSuccess: () =>
      stale(
        accountKeys.all(ledgerId),
        transactionKeys.ledger(ledgerId),
        recurringKeys.projectedRoot(ledgerId),
      ),
  });
  // The rows of an account say whether it is closed.
  const afterOpenStateChange = () =>
    stale(
      accountKeys.all(ledgerId),
      transactionKeys.ledger(ledgerId),
      recurringKeys.projectedRoot(ledgerId),
    );
  const close = useMutation({ mutationFn: accountClose, onSuccess: afterOpenStateChange });
  const reopen = useMutation({ mutationFn: accountReopen, onSuccess: afterOpenStateChange });
  const remove = useMutation({
    mutationFn: accountDelete,
    onSuccess: (_reply, id) => {
      queryClient.removeQueries({ queryKey: accountKeys.detail(ledgerId, id), exact: true });
      queryClient.removeQueries({
        queryKey: accountDeletionInfoKeys.detail(ledgerId, id),
        exact: true,
      });
      // A deleted account takes its transfers' other halves and its schedules with it, in
      // every ledger's reads that may show them.
      return stale(
        accountKeys.root,
        transactionKeys.root,
        loanInterestKeys.root,
        budgetKeys.root,
        recurringKeys.root,
        accountDeletionInfoKeys.root,
        categoryDeletionInfoKeys.root,
        categoryGroupDeletionInfoKeys.root,
        ledgerKeys.stats,
      );
    },
  });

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
    createAccount: create.mutateAsync,
    updateAccount: update.mutateAsync,
    closeAccount: close.mutateAsync,
    reopenAccount: reopen.mutateAsync,
    deleteAccount: remove.mutateAsync,
    isCreating: create.isPending,
    isUpdating: update.isPending,
    isClosing: close.isPending,
    isReopening: reopen.isPending,
    isDeleting: remove.isPending,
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
