import { useId, useState } from "react";

import { Button } from "@/components/ui/button";
import { TableCell, TableRow } from "@/components/ui/table";
import { useLoanInterestMutations } from "@/features/loan-interest/api/use-loan-interest";
import {
  Figure,
  Notice,
  RateSplitBox,
  useFormats,
  type Formats,
} from "@/features/loan-interest/components/common";
import {
  Field,
  LoanDialog,
  LoanDialogFooter,
  PreviewBody,
  PreviewRegion,
  RateInput,
  useDialogSave,
} from "@/features/loan-interest/components/loan-dialog";
import { LoanTable, NumberCell } from "@/features/loan-interest/components/loan-table";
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
import type { AddLoanInterestRateInput, LoanInterestRateChangePreviewDto } from "@/types/api";

const AFFECTED_COLUMNS = [
  { label: "Month" },
  { label: "Opening balance", numeric: true },
  { label: "Estimated interest", numeric: true },
];

export interface RateChangeDialogProps {
  open: boolean;
  onClose: () => void;
  accountId: string;
  /** The rate in force today, in micro-percent. */
  currentRateMicropct: number | null;
}

export function RateChangeDialog({ open, onClose, ...props }: RateChangeDialogProps) {
  return (
    <LoanDialog
      open={open}
      onClose={onClose}
      className="max-w-xl"
      title="Add interest-rate change"
      description="Record the annual rate your lender applies and the month it takes effect."
    >
      {open && <RateChangeForm onClose={onClose} {...props} />}
    </LoanDialog>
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
  const { error, setError, save: saveAndClose } = useDialogSave(onClose);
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
    await saveAndClose(() => addLoanInterestRate(input), "Unable to save this rate change.");
  };

  return (
    <>
      <div className="grid grid-cols-2 gap-4">
        <Field id={dateId} label="Effective date">
          <MonthPicker
            id={dateId}
            value={effectiveDate}
            onChange={(value) => {
              setEffectiveDate(value);
              setError(null);
            }}
          />
        </Field>
        <Field id={rateId} label="New annual rate">
          <RateInput
            id={rateId}
            value={rateText}
            placeholder={
              currentRateMicropct === null ? "4.71" : ratePercentText(currentRateMicropct)
            }
            onChange={(text) => {
              setRateText(text);
              setError(null);
            }}
          />
        </Field>
      </div>
      <PreviewRegion label="Rate change preview" className="flex flex-col gap-3">
        <PreviewBody
          preview={preview}
          failed="Unable to preview this rate change."
          idle="Enter the new rate to see the impact."
        >
          {(data) => <RatePreviewPanel preview={data} formats={formats} />}
        </PreviewBody>
      </PreviewRegion>
      <LoanDialogFooter error={error}>
        <Button variant="outline" onClick={onClose}>
          Cancel
        </Button>
        <Button disabled={!preview.data || saving} onClick={() => void save()}>
          {saving ? "Saving…" : "Save rate change"}
        </Button>
      </LoanDialogFooter>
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
          <LoanTable
            aria-label="Affected months"
            columns={AFFECTED_COLUMNS}
            className="max-h-48 overflow-y-auto"
          >
            {preview.affected_periods.map((period) => (
              <TableRow key={`${period.year}-${period.month}`}>
                <TableCell>{monthLabel(period.year, period.month)}</TableCell>
                <NumberCell>{money(period.opening_balance_minor)}</NumberCell>
                <NumberCell>{money(period.interest_amount_minor)}</NumberCell>
              </TableRow>
            ))}
          </LoanTable>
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
          <p className="text-xs font-semibold tracking-wide text-slate-400 uppercase">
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
