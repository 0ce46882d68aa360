import { useMutation, useQueryClient } from "@tanstack/react-query";

import {
  accountClose,
  accountCreate,
  accountDelete,
  accountReopen,
  accountUpdate,
} from "@/features/accounts/api/commands";
import { accountDeletionInfoKeys, accountKeys } from "@/lib/query-keys";
import { markStaleAfterWrite, type WriteCommand } from "@/lib/stale-after-write";
import { useActiveLedgerId } from "@/stores/app-state";
import type { CreateAccountInput, UpdateAccountInput } from "@/types/api";

export function useAccountMutations() {
  const ledgerId = useActiveLedgerId();
  const queryClient = useQueryClient();

  const stale = (command: WriteCommand) => () =>
    markStaleAfterWrite(queryClient, command, ledgerId);

  const create = useMutation({
    mutationFn: (input: CreateAccountInput) => accountCreate(ledgerId, input),
    onSuccess: (_account, input) =>
      markStaleAfterWrite(queryClient, "account_create", ledgerId, {
        openingBalance: input.opening_balance_minor !== 0,
      }),
  });
  const update = useMutation({
    mutationFn: ({ id, data }: { id: string; data: UpdateAccountInput }) => accountUpdate(id, data),
    onSuccess: stale("account_update"),
  });
  const close = useMutation({ mutationFn: accountClose, onSuccess: stale("account_close") });
  const reopen = useMutation({ mutationFn: accountReopen, onSuccess: stale("account_reopen") });
  const remove = useMutation({
    mutationFn: accountDelete,
    onSuccess: (_reply, id) => {
      queryClient.removeQueries({ queryKey: accountKeys.detail(ledgerId, id), exact: true });
      queryClient.removeQueries({
        queryKey: accountDeletionInfoKeys.detail(ledgerId, id),
        exact: true,
      });
      return markStaleAfterWrite(queryClient, "account_delete", ledgerId);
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
