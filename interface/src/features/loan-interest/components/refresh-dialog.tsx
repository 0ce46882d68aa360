import { useCallback, useEffect, useRef, useState } from "react";

import { Button } from "@/components/ui/button";
import { TableCell, TableRow } from "@/components/ui/table";
import { useLoanInterestMutations } from "@/features/loan-interest/api/use-loan-interest";
import { ErrorBanner, Notice, useFormats } from "@/features/loan-interest/components/common";
import {
  LoanDialog,
  LoanDialogFooter,
  useDialogSave,
} from "@/features/loan-interest/components/loan-dialog";
import { LoanTable, NumberCell } from "@/features/loan-interest/components/loan-table";
import {
  monthLabel,
  refreshCounts,
  refreshStatusLabel,
} from "@/features/loan-interest/lib/loan-interest";
import { exceptionText } from "@/lib/errors";
import type { LoanInterestRecalculationPreviewDto } from "@/types/api";

const PERIOD_COLUMNS = [
  { label: "Month" },
  { label: "Old interest", numeric: true },
  { label: "New interest", numeric: true },
  { label: "Status" },
];

export interface RefreshDialogProps {
  open: boolean;
  onClose: () => void;
  accountId: string;
}

export function RefreshDialog({ open, onClose, accountId }: RefreshDialogProps) {
  return (
    <LoanDialog
      open={open}
      onClose={onClose}
      className="max-w-xl"
      title="Refresh loan interest"
      description="Review changes caused by edited payments, rate history, or statement corrections before updating generated rows."
    >
      {open && <RefreshBody onClose={onClose} accountId={accountId} />}
    </LoanDialog>
  );
}

function RefreshBody({ onClose, accountId }: { onClose: () => void; accountId: string }) {
  const { money, count } = useFormats();
  const { previewLoanInterestRecalculation, recalculateLoanInterest, recalculateMutation } =
    useLoanInterestMutations();
  const [preview, setPreview] = useState<LoanInterestRecalculationPreviewDto | null>(null);
  const [previewError, setPreviewError] = useState<string | null>(null);
  const [previewing, setPreviewing] = useState(false);
  const { error: applyError, setError: setApplyError, save } = useDialogSave(onClose);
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
    await save(
      () => recalculateLoanInterest({ accountId, asOf: null }),
      "Unable to refresh loan interest.",
    );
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
          <Counter label="Needs refresh" value={count(counts.needsRefresh)} />
          <Counter label="New postings" value={count(counts.newPostings)} />
          <Counter label="Locked / skipped" value={count(counts.locked)} />
        </div>
        {preview.items.length === 0 ? (
          <p className="text-slate-400">No affected periods were found.</p>
        ) : (
          <LoanTable
            aria-label="Affected periods"
            columns={PERIOD_COLUMNS}
            className="max-h-64 overflow-y-auto"
          >
            {preview.items.map((item) => (
              <TableRow key={`${item.year}-${item.month}`}>
                <TableCell>{monthLabel(item.year, item.month)}</TableCell>
                <NumberCell>
                  {item.old_interest_amount_minor === null
                    ? "—"
                    : money(item.old_interest_amount_minor)}
                </NumberCell>
                <NumberCell>{money(item.new_interest_amount_minor)}</NumberCell>
                <TableCell>{refreshStatusLabel(item)}</TableCell>
              </TableRow>
            ))}
          </LoanTable>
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
      {body}
      <LoanDialogFooter error={applyError}>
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
      </LoanDialogFooter>
    </>
  );
}

function Counter({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-md border border-slate-800 px-3 py-2">
      <p className="text-xs text-slate-400">{label}</p>
      <p className="font-mono text-lg text-slate-100 tabular-nums">{value}</p>
    </div>
  );
}
