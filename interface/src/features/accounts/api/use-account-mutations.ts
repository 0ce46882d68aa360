import { useMutation, useQueryClient } from "@tanstack/react-query";

import {
  accountClose,
  accountCreate,
  accountDelete,
  accountReopen,
  accountUpdate,
} from "@/features/accounts/api/commands";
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
import { useActiveLedgerId } from "@/stores/app-state";
import type { CreateAccountInput, UpdateAccountInput } from "@/types/api";

export function useAccountMutations() {
  const ledgerId = useActiveLedgerId();
  const queryClient = useQueryClient();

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

  return {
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
  };
}
