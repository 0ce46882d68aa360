import { Button } from "@/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { formatCount } from "@/lib/format";

export interface ReconcileDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  clearedBalance: string;
  count: number;
  busy: boolean;
  onConfirm: () => void;
}

export function reconcileSentence(count: number, numberFormat: string): string {
  return `Should match your statement balance. ${formatCount(count, "transaction", numberFormat)} will be locked.`;
}

// There is no statement balance to type: the person compares the cleared balance by eye.
export function ReconcileDialog({
  open,
  onOpenChange,
  clearedBalance,
  count,
  busy,
  onConfirm,
}: ReconcileDialogProps) {
  const { numberFormat } = useDisplaySettings();
  return (
    <Dialog open={open} onOpenChange={(next) => (busy && !next ? undefined : onOpenChange(next))}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>Reconcile transactions</DialogTitle>
          <DialogDescription>
            Lock the cleared transactions that have not been reconciled yet.
          </DialogDescription>
        </DialogHeader>
        <div className="rounded-lg border border-slate-800 bg-slate-950/60 px-4 py-3">
          <div className="text-xs font-semibold tracking-wide text-slate-400 uppercase">
            Cleared Balance
          </div>
          <div className="font-mono text-2xl text-slate-50 tabular-nums">{clearedBalance}</div>
          <p className="mt-1 text-sm text-slate-400">{reconcileSentence(count, numberFormat)}</p>
        </div>
        <DialogFooter>
          <Button variant="outline" disabled={busy} onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button autoFocus disabled={busy || count === 0} onClick={onConfirm}>
            Reconcile
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
