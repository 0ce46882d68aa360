import { TriangleExclamationPoint } from "lucide-react";
import { useId, useState } from "react";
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
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Spinner } from "@/components/ui/spinner";
import { useLedgers } from "@/features/ledgers/api/use-ledgers";
import { messageAwareErrorText } from "@/lib/errors";
import { cn } from "@/lib/utils";
import type { LedgerDto } from "@/types/api";

export interface DeleteLedgerDialogProps {
  /** The ledger to delete; the dialog is open while there is one. */
  ledger: Pick<LedgerDto, "id" | "name"> | null;
  onClose: () => void;
}

export function DeleteLedgerDialog({ ledger, onClose }: DeleteLedgerDialogProps) {
  return (
    <Dialog open={ledger !== null} onOpenChange={(open) => !open && onClose()}>
      <DialogContent>
        {ledger && <DeleteLedgerForm key={ledger.id} ledger={ledger} onClose={onClose} />}
      </DialogContent>
    </Dialog>
  );
}

const DELETED_ITEMS = ["All accounts", "All transactions", "All categories", "All budget data"];

function DeleteLedgerForm({
  ledger,
  onClose,
}: {
  ledger: Pick<LedgerDto, "id" | "name">;
  onClose: () => void;
}) {
  const { deleteLedger, isDeleting } = useLedgers();
  const [typed, setTyped] = useState("");
  const fieldId = useId();
  // Exactly the name, case and blanks included: a near miss is a sign of the wrong budget.
  const confirmed = typed === ledger.name;

  const remove = async () => {
    try {
      await deleteLedger(ledger.id);
    } catch (error) {
      toast.error("Failed to delete budget", {
        description: messageAwareErrorText(error, "Please try again."),
      });
      return;
    }
    toast.success("Budget deleted", {
      description: `"${ledger.name}" has been permanently deleted.`,
    });
    onClose();
  };

  return (
    <form
      className="grid gap-4"
      onSubmit={(event) => {
        event.preventDefault();
        if (confirmed && !isDeleting) void remove();
      }}
    >
      <DialogHeader>
        <div className="flex items-center gap-3">
          <span className="flex size-9 shrink-0 items-center justify-center rounded-full bg-red-950 text-red-400">
            <TriangleExclamationPoint aria-hidden="true" className="size-5" />
          </span>
          <DialogTitle className="min-w-0 break-words">{`Delete "${ledger.name}"?`}</DialogTitle>
        </div>
        <DialogDescription>
          This will permanently delete this budget and all related data.
        </DialogDescription>
      </DialogHeader>
      <ul className="list-disc space-y-1 pl-6 text-sm text-slate-300">
        {DELETED_ITEMS.map((item) => (
          <li key={item}>{item}</li>
        ))}
      </ul>
      <p className="text-sm font-medium text-red-400">This action cannot be undone.</p>
      <div className="grid gap-2">
        <Label htmlFor={fieldId} className="block leading-snug break-words">
          {`Type "${ledger.name}" to confirm:`}
        </Label>
        <Input
          id={fieldId}
          value={typed}
          onChange={(event) => setTyped(event.target.value)}
          placeholder={ledger.name}
          aria-invalid={typed.length > 0 && !confirmed}
          className={cn(
            confirmed && "border-green-600 focus-visible:border-green-600",
            typed.length > 0 && !confirmed && "border-red-500 focus-visible:border-red-500",
          )}
        />
      </div>
      <DialogFooter>
        <Button type="button" variant="outline" onClick={onClose}>
          Cancel
        </Button>
        <Button type="submit" variant="destructive" disabled={!confirmed || isDeleting}>
          {isDeleting && <Spinner size="sm" className="text-white" />}
          {isDeleting ? "Deleting..." : "Delete"}
        </Button>
      </DialogFooter>
    </form>
  );
}
