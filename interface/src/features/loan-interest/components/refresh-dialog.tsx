import { useCallback, useEffect, useRef, useState } from "react";

import { Button } from "@/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import {
  Table,
  TableBody,
  TableCell,
  TableHead,
  TableHeader,
  TableRow,
} from "@/components/ui/table";
import { useLoanInterestMutations } from "@/features/loan-interest/api/use-loan-interest";
import { ErrorBanner, Notice, useFormats } from "@/features/loan-interest/components/common";
import {
  monthLabel,
  refreshCounts,
  refreshStatusLabel,
} from "@/features/loan-interest/lib/loan-interest";
import { exceptionText } from "@/lib/errors";
import type { LoanInterestRecalculationPreviewDto } from "@/types/api";

export interface RefreshDialogProps {
  open: boolean;
  onClose: () => void;
  accountId: string;
}

export function RefreshDialog({ open, onClose, accountId }: RefreshDialogProps) {
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent className="max-w-xl">
        {open && <RefreshBody onClose={onClose} accountId={accountId} />}
      </DialogContent>
    </Dialog>
  );
}

function RefreshBody({ onClose, accountId }: { onClose: () => void; accountId: string }) {
  const { money } = useFormats();
  const { previewLoanInterestRecalculation, recalculateLoanInterest, recalculateMutation } =
    useLoanInterestMutations();
  const [preview, setPreview] = useState<LoanInterestRecalculationPreviewDto | null>(null);
  const [previewError, setPreviewError] = useState<string | null>(null);
  const [previewing, setPreviewing] = useState(false);
  const [applyError, setApplyError] = useState<string | null>(null);
  const applying = recalculateMutation.isPending;

  const mounted = useRef(true);
  // The mutation's function is a new one on each render; only the account should re-ask.
  const askPreview = useRef(previewLoanInterestRecalculation);
  askPreview.current = previewLoanInterestRecalculation;
  const requestPreview = useCallback(() => {
    setPreviewing(true);
    setPreviewError(null);
    askPreview.current({ accountId, asOf: null }).then(
      (result) => {
        if (!mounted.current) return;
        setPreview(result);
        setPreviewing(false);
      },
      (failure: unknown) => {
        if (!mounted.current) return;
        setPreviewError(exceptionText(failure, "Unable to preview the recalculation."));
        setPreviewing(false);
      },
    );
  }, [accountId]);

  useEffect(() => {
    mounted.current = true;
    requestPreview();
    return () => {
      mounted.current = false;
    };
  }, [requestPreview]);

  const apply = async () => {
    setApplyError(null);
    try {
      await recalculateLoanInterest({ accountId, asOf: null });
      onClose();
    } catch (failure) {
      setApplyError(exceptionText(failure, "Unable to refresh loan interest."));
    }
  };

  const hasChanges = preview?.has_changes ?? false;
  let body;
  if (preview) {
    const counts = refreshCounts(preview.items);
    body = (
      <div className="flex flex-col gap-3 text-sm">
        {hasChanges ? (
          <Notice title="Some generated periods need refresh.">
            Reconciled and locked periods are shown for transparency and will not be changed.
          </Notice>
        ) : (
          <div>
            <p className="font-medium text-emerald-300">Everything is up to date.</p>
            <p className="text-slate-400">No mutable generated rows need recalculation.</p>
          </div>
        )}
        <div className="grid grid-cols-3 gap-2">
          <Counter label="Needs refresh" value={counts.needsRefresh} />
          <Counter label="New postings" value={counts.newPostings} />
          <Counter label="Locked / skipped" value={counts.locked} />
        </div>
        {preview.items.length === 0 ? (
          <p className="text-slate-400">No affected periods were found.</p>
        ) : (
          <div className="max-h-64 overflow-y-auto rounded-md border border-slate-800">
            <Table aria-label="Affected periods">
              <TableHeader>
                <TableRow>
                  <TableHead>Month</TableHead>
                  <TableHead className="text-right">Old interest</TableHead>
                  <TableHead className="text-right">New interest</TableHead>
                  <TableHead>Status</TableHead>
                </TableRow>
              </TableHeader>
              <TableBody>
                {preview.items.map((item) => (
                  <TableRow key={`${item.year}-${item.month}`}>
                    <TableCell>{monthLabel(item.year, item.month)}</TableCell>
                    <TableCell className="text-right font-mono tabular-nums">
                      {item.old_interest_amount_minor === null
                        ? "—"
                        : money(item.old_interest_amount_minor)}
                    </TableCell>
                    <TableCell className="text-right font-mono tabular-nums">
                      {money(item.new_interest_amount_minor)}
                    </TableCell>
                    <TableCell>{refreshStatusLabel(item)}</TableCell>
                  </TableRow>
                ))}
              </TableBody>
            </Table>
          </div>
        )}
      </div>
    );
  } else if (previewing) {
    body = <p className="text-sm text-slate-400">Calculating affected months…</p>;
  } else if (previewError) {
    body = <ErrorBanner message={previewError} onRetry={requestPreview} />;
  } else {
    body = <p className="text-sm text-slate-400">No recalculation preview is available.</p>;
  }

  return (
    <>
      <DialogHeader>
        <DialogTitle>Refresh loan interest</DialogTitle>
        <DialogDescription>
          Review changes caused by edited payments, rate history, or statement corrections before
          updating generated rows.
        </DialogDescription>
      </DialogHeader>
      {body}
      {applyError && (
        <p role="alert" className="text-sm text-red-400">
          {applyError}
        </p>
      )}
      <DialogFooter>
        <Button variant="outline" onClick={onClose}>
          Cancel
        </Button>
        {hasChanges ? (
          <Button disabled={previewing || applying} onClick={() => void apply()}>
            {applying ? "Refreshing…" : "Apply refresh"}
          </Button>
        ) : (
          <Button onClick={onClose}>Done</Button>
        )}
      </DialogFooter>
    </>
  );
}

function Counter({ label, value }: { label: string; value: number }) {
  return (
    <div className="rounded-md border border-slate-800 px-3 py-2">
      <p className="text-xs text-slate-500">{label}</p>
      <p className="font-mono text-lg text-slate-100 tabular-nums">{value}</p>
    </div>
  );
}
