import { useState } from "react";
import { toast } from "sonner";

import { Button } from "@/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { useAccountMutations } from "@/features/accounts/api/use-account-mutations";
import type { AccountWithBalance } from "@/lib/api/use-accounts";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { messageAwareErrorText } from "@/lib/errors";
import { formatCurrency } from "@/lib/format";

export interface CloseReopenAccountDialogProps {
  /** The account as it was when the dialog was asked for: closed ones are offered reopening. */
  account: AccountWithBalance | null;
  open: boolean;
  onClose: () => void;
}

export function CloseReopenAccountDialog({
  account,
  open,
  onClose,
}: CloseReopenAccountDialogProps) {
  return (
    <Dialog open={open && account !== null} onOpenChange={(next) => !next && onClose()}>
      <DialogContent>
        {account && <CloseReopenBody account={account} onClose={onClose} />}
      </DialogContent>
    </Dialog>
  );
}

function CloseReopenBody({
  account,
  onClose,
}: {
  account: AccountWithBalance;
  onClose: () => void;
}) {
  const { closeAccount, reopenAccount } = useAccountMutations();
  const { currency, numberFormat, minorUnit } = useDisplaySettings();
  // Fixed at opening: the account turns closed while the dialog is still on screen.
  const [reopening] = useState(account.is_closed);
  const [working, setWorking] = useState(false);

  const run = async () => {
    setWorking(true);
    try {
      if (reopening) await reopenAccount(account.id);
      else await closeAccount(account.id);
      toast.success(reopening ? "Account reopened." : "Account closed.");
      onClose();
    } catch (error) {
      toast.error(messageAwareErrorText(error, "Operation failed."));
    } finally {
      setWorking(false);
    }
  };

  return (
    <>
      <DialogHeader>
        <DialogTitle>{reopening ? "Reopen account" : "Close account"}</DialogTitle>
        <DialogDescription className="leading-relaxed text-slate-300">
          {reopening ? (
            <>
              Reopen <strong className="text-slate-50">{account.name}</strong>? Transactions can be
              added and edited again.
            </>
          ) : (
            <>
              Close <strong className="text-slate-50">{account.name}</strong>? Existing transactions
              stay, but you cannot add or edit transactions on a closed account until you reopen it.
              Recurring transactions for this account will pause without advancing their next date.
            </>
          )}
        </DialogDescription>
      </DialogHeader>
      <div className="flex items-center justify-between gap-4 rounded-md border border-slate-800 bg-slate-950/60 px-4 py-3">
        <span className="text-sm text-slate-400">Current balance</span>
        <span className="font-mono text-sm text-slate-100 tabular-nums">
          {formatCurrency(account.current_balance, currency, numberFormat, minorUnit)}
        </span>
      </div>
      <DialogFooter>
        <Button type="button" variant="outline" onClick={onClose}>
          Cancel
        </Button>
        <Button
          type="button"
          variant={reopening ? "default" : "destructive"}
          disabled={working}
          onClick={() => void run()}
        >
          {working ? "Working…" : reopening ? "Reopen" : "Close"}
        </Button>
      </DialogFooter>
    </>
  );
}
