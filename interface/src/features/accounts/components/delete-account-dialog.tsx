import { useQueryClient } from "@tanstack/react-query";
import { Trash, TriangleExclamationPoint } from "lucide-react";
import { useState } from "react";
import { toast } from "sonner";

import { Alert, AlertDescription } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { Spinner } from "@/components/ui/spinner";
import { useAccountMutations } from "@/features/accounts/api/use-account-mutations";
import { useAccountDeletionInfo } from "@/lib/api/use-accounts";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { messageAwareErrorText } from "@/lib/errors";
import { formatDecimal } from "@/lib/format";
import { readsSettled } from "@/lib/reads-settled";
import type { AccountDto } from "@/types/api";

export interface DeleteAccountDialogProps {
  account: Pick<AccountDto, "id" | "name"> | null;
  open: boolean;
  onClose: () => void;
  /** Runs once the account is gone (the dialog has closed by then). */
  onDeleted?: (accountId: string) => void;
}

export function DeleteAccountDialog({
  account,
  open,
  onClose,
  onDeleted,
}: DeleteAccountDialogProps) {
  return (
    <Dialog open={open && account !== null} onOpenChange={(next) => !next && onClose()}>
      <DialogContent>
        {account && <DeleteBody account={account} onClose={onClose} onDeleted={onDeleted} />}
      </DialogContent>
    </Dialog>
  );
}

function DeleteBody({
  account,
  onClose,
  onDeleted,
}: {
  account: Pick<AccountDto, "id" | "name">;
  onClose: () => void;
  onDeleted?: (accountId: string) => void;
}) {
  const { deleteAccount } = useAccountMutations();
  const queryClient = useQueryClient();
  const { numberFormat } = useDisplaySettings();
  const [deleting, setDeleting] = useState(false);
  const [deleteError, setDeleteError] = useState<string | null>(null);
  // Once the deletion is under way the impact read would only fail on the vanished account.
  const [started, setStarted] = useState(false);
  const impact = useAccountDeletionInfo(account.id, !started);
  const reading = impact.isFetching;
  const loaded = impact.data !== undefined && !impact.isError && !reading;

  const remove = async () => {
    setStarted(true);
    setDeleting(true);
    setDeleteError(null);
    try {
      await deleteAccount(account.id);
      await readsSettled(queryClient);
      toast.success(`"${account.name}" was permanently deleted.`);
      onClose();
      onDeleted?.(account.id);
    } catch (error) {
      setDeleteError(messageAwareErrorText(error, "Unable to delete this account."));
      setStarted(false);
    } finally {
      setDeleting(false);
    }
  };

  const count = (n: number) => formatDecimal(n, numberFormat, 0);

  return (
    <>
      <DialogHeader>
        <div className="flex items-start gap-3">
          <TriangleExclamationPoint className="mt-0.5 size-5 shrink-0 text-red-400" aria-hidden />
          <DialogTitle>{`Permanently delete "${account.name}"?`}</DialogTitle>
        </div>
        <DialogDescription className="leading-relaxed">
          This permanently deletes the account and all of its transactions. Matching transfer
          transactions in other accounts and recurring schedules using this account will also be
          deleted. Balances and budgets will update to reflect what remains. This cannot be undone.
        </DialogDescription>
      </DialogHeader>

      {reading ? (
        <div className="flex justify-center py-4">
          <Spinner label="Loading deletion impact" />
        </div>
      ) : impact.isError ? (
        <Alert variant="destructive">
          <TriangleExclamationPoint aria-hidden />
          <AlertDescription>
            {messageAwareErrorText(impact.error, "Unable to load the current deletion impact.")}
          </AlertDescription>
        </Alert>
      ) : impact.data ? (
        <dl className="grid gap-2 rounded-md border border-slate-800 bg-slate-950/60 px-4 py-3 text-sm">
          <ImpactLine
            label="Transactions in this account"
            value={count(impact.data.transaction_count)}
          />
          <ImpactLine
            label="Matching transfer transactions in other accounts"
            value={count(impact.data.paired_transaction_count)}
          />
          <ImpactLine label="Recurring schedules" value={count(impact.data.recurring_rule_count)} />
        </dl>
      ) : null}

      {deleteError && (
        <Alert variant="destructive">
          <TriangleExclamationPoint aria-hidden />
          <AlertDescription>{deleteError}</AlertDescription>
        </Alert>
      )}

      <DialogFooter>
        <Button
          type="button"
          variant="outline"
          disabled={deleting}
          onClick={() => {
            setDeleteError(null);
            onClose();
          }}
        >
          Cancel
        </Button>
        {impact.isError && (
          <Button
            type="button"
            variant="outline"
            disabled={reading || deleting}
            onClick={() => void impact.refetch()}
          >
            Retry
          </Button>
        )}
        <Button
          type="button"
          variant="destructive"
          disabled={!loaded || deleting}
          onClick={() => void remove()}
        >
          {deleting ? (
            <>
              <Spinner size="sm" className="text-white" />
              Deleting...
            </>
          ) : (
            <>
              <Trash aria-hidden />
              Delete account
            </>
          )}
        </Button>
      </DialogFooter>
    </>
  );
}

function ImpactLine({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex items-center justify-between gap-4">
      <dt className="text-slate-400">{label}</dt>
      <dd className="font-mono text-slate-100 tabular-nums">{value}</dd>
    </div>
  );
}
