import { useId, useState } from "react";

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
import {
  Table,
  TableBody,
  TableCell,
  TableHead,
  TableHeader,
  TableRow,
} from "@/components/ui/table";
import { useLoanInterestMutations } from "@/features/loan-interest/api/use-loan-interest";
import {
  Figure,
  Notice,
  RateSplitBox,
  useFormats,
  type Formats,
} from "@/features/loan-interest/components/common";
import { MonthPicker } from "@/features/loan-interest/components/month-picker";
import {
  currentMonthStart,
  formatRate,
  monthLabel,
  parseRateInput,
  ratePercentText,
  startsAfterMonth,
} from "@/features/loan-interest/lib/loan-interest";
import { useDebouncedPreview } from "@/features/loan-interest/lib/use-debounced-preview";
import { todayIso } from "@/lib/dates";
import { exceptionText } from "@/lib/errors";
import type { AddLoanInterestRateInput, LoanInterestRateChangePreviewDto } from "@/types/api";

export interface RateChangeDialogProps {
  open: boolean;
  onClose: () => void;
  accountId: string;
  /** The rate in force today, in micro-percent. */
  currentRateMicropct: number | null;
}

export function RateChangeDialog({ open, onClose, ...props }: RateChangeDialogProps) {
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent className="max-w-xl">
        {open && <RateChangeForm onClose={onClose} {...props} />}
      </DialogContent>
    </Dialog>
  );
}

function RateChangeForm({
  onClose,
  accountId,
  currentRateMicropct,
}: Omit<RateChangeDialogProps, "open">) {
  const formats = useFormats();
  const { previewLoanInterestRateChange, addLoanInterestRate, addRateMutation } =
    useLoanInterestMutations();
  const [effectiveDate, setEffectiveDate] = useState(() => currentMonthStart(todayIso()));
  const [rateText, setRateText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const dateId = useId();
  const rateId = useId();

  const rate = parseRateInput(rateText);
  const input: AddLoanInterestRateInput | null =
    effectiveDate && rate !== null
      ? { account_id: accountId, effective_date: effectiveDate, annual_rate_micropct: rate }
      : null;
  // Keyed by the typed text, not the rate it reads as: editing the text always drops the preview.
  const preview = useDebouncedPreview(
    input && {
      key: `${effectiveDate}|${rateText}`,
      run: () => previewLoanInterestRateChange(input),
    },
  );
  const saving = addRateMutation.isPending;

  const save = async () => {
    if (!input || !preview.data) return;
    try {
      await addLoanInterestRate(input);
      onClose();
    } catch (failure) {
      setError(exceptionText(failure, "Unable to save this rate change."));
    }
  };

  let panel;
  if (preview.data) {
    panel = <RatePreviewPanel preview={preview.data} formats={formats} />;
  } else if (preview.error) {
    panel = <p className="text-red-300">Unable to preview this rate change.</p>;
  } else if (preview.running) {
    panel = <p className="text-slate-400">Calculating…</p>;
  } else {
    panel = <p className="text-slate-400">Enter the new rate to see the impact.</p>;
  }

  return (
    <>
      <DialogHeader>
        <DialogTitle>Add interest-rate change</DialogTitle>
        <DialogDescription>
          Record the annual rate your lender applies and the month it takes effect.
        </DialogDescription>
      </DialogHeader>
      <div className="grid grid-cols-2 gap-4">
        <div className="flex flex-col gap-2">
          <Label htmlFor={dateId}>Effective date</Label>
          <MonthPicker
            id={dateId}
            value={effectiveDate}
            onChange={(value) => {
              setEffectiveDate(value);
              setError(null);
            }}
          />
        </div>
        <div className="flex flex-col gap-2">
          <Label htmlFor={rateId}>New annual rate</Label>
          <div className="relative">
            <Input
              id={rateId}
              inputMode="decimal"
              value={rateText}
              placeholder={
                currentRateMicropct === null ? "4.71" : ratePercentText(currentRateMicropct)
              }
              onChange={(event) => {
                setRateText(event.target.value);
                setError(null);
              }}
              className="pr-8 text-right font-mono"
              aria-invalid={rateText.trim() !== "" && rate === null}
            />
            <span
              aria-hidden
              className="pointer-events-none absolute inset-y-0 right-3 flex items-center text-sm text-slate-400"
            >
              %
            </span>
          </div>
        </div>
      </div>
      <div
        role="region"
        aria-label="Rate change preview"
        aria-live="polite"
        className="flex flex-col gap-3 rounded-md border border-slate-700 bg-slate-950/40 px-4 py-3 text-sm"
      >
        {panel}
      </div>
      {error && (
        <p role="alert" className="text-sm text-red-400">
          {error}
        </p>
      )}
      <DialogFooter>
        <Button variant="outline" onClick={onClose}>
          Cancel
        </Button>
        <Button disabled={!preview.data || saving} onClick={() => void save()}>
          {saving ? "Saving…" : "Save rate change"}
        </Button>
      </DialogFooter>
    </>
  );
}

function RatePreviewPanel({
  preview,
  formats,
}: {
  preview: LoanInterestRateChangePreviewDto;
  formats: Formats;
}) {
  const { money, longDate } = formats;
  const recalculates = preview.affected_periods.length > 0 || preview.reconciled_period_count > 0;
  const projection = preview.current_projection;
  const locked = preview.reconciled_period_count;
  return (
    <>
      {recalculates ? (
        <Notice title="This rate may recalculate generated months.">
          Only mutable, automatically generated interest is updated. Statement-matched or reconciled
          months remain locked.
        </Notice>
      ) : (
        <div>
          <p className="font-medium text-slate-200">No posted months need changing.</p>
          <p className="text-slate-400">The new rate will apply to future projections.</p>
        </div>
      )}
      <div className="flex flex-wrap gap-x-6 gap-y-2">
        <Figure label="Effective date" plain>
          {longDate(preview.effective_date)}
        </Figure>
        <Figure label="New annual rate">{formatRate(preview.annual_rate_micropct)}</Figure>
        {preview.recalculates_through && (
          <Figure label="Recalculates through" plain>
            {longDate(preview.recalculates_through)}
          </Figure>
        )}
      </div>
      {preview.affected_periods.length > 0 && (
        <div className="flex flex-col gap-2">
          <div className="max-h-48 overflow-y-auto rounded-md border border-slate-800">
            <Table aria-label="Affected months">
              <TableHeader>
                <TableRow>
                  <TableHead>Month</TableHead>
                  <TableHead className="text-right">Opening balance</TableHead>
                  <TableHead className="text-right">Estimated interest</TableHead>
                </TableRow>
              </TableHeader>
              <TableBody>
                {preview.affected_periods.map((period) => (
                  <TableRow key={`${period.year}-${period.month}`}>
                    <TableCell>{monthLabel(period.year, period.month)}</TableCell>
                    <TableCell className="text-right font-mono tabular-nums">
                      {money(period.opening_balance_minor)}
                    </TableCell>
                    <TableCell className="text-right font-mono tabular-nums">
                      {money(period.interest_amount_minor)}
                    </TableCell>
                  </TableRow>
                ))}
              </TableBody>
            </Table>
          </div>
          {preview.affected_periods.map((period) => (
            <RateSplitBox
              key={`${period.year}-${period.month}`}
              projection={period}
              formats={formats}
            />
          ))}
        </div>
      )}
      {projection && (
        <div className="flex flex-col gap-1">
          <p className="text-xs font-semibold tracking-wide text-slate-500 uppercase">
            Current-month projection
          </p>
          <p className="text-slate-300">
            {monthLabel(projection.year, projection.month)} · opening balance{" "}
            {money(projection.opening_balance_minor)}
          </p>
          <p className="font-mono text-slate-100 tabular-nums">
            {money(projection.interest_amount_minor)} interest
          </p>
          {startsAfterMonth(preview.effective_date, projection.year, projection.month) && (
            <p className="text-slate-400">
              This rate starts after the current month, so this projection uses the existing rate.
              It will apply from {longDate(preview.effective_date)}.
            </p>
          )}
          <RateSplitBox
            projection={projection}
            heading="Current-month rate split"
            formats={formats}
          />
        </div>
      )}
      {locked > 0 && (
        <p className="text-amber-300">
          {locked} reconciled {locked === 1 ? "month is" : "months are"} locked and will be skipped.
        </p>
      )}
    </>
  );
}
