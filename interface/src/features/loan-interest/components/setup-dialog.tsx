import { ChevronRight } from "lucide-react";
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
import { useLoanInterestMutations } from "@/features/loan-interest/api/use-loan-interest";
import { useFormats } from "@/features/loan-interest/components/common";
import { MonthPicker } from "@/features/loan-interest/components/month-picker";
import {
  currentMonthStart,
  isFirstOfMonth,
  monthLabel,
  parseRateInput,
  pastInterestSentence,
  rateInputText,
} from "@/features/loan-interest/lib/loan-interest";
import { useDebouncedPreview } from "@/features/loan-interest/lib/use-debounced-preview";
import { todayIso } from "@/lib/dates";
import { exceptionText } from "@/lib/errors";
import type { CreateLoanInterestSettingsInput } from "@/types/api";

export const INTEREST_PAYEE = "Loan interest";

export interface SetupDialogProps {
  open: boolean;
  onClose: () => void;
  accountId: string;
  accountName?: string;
  /** The current rate in micro-percent, to start the rate field from. */
  currentRateMicropct?: number | null;
}

export function SetupDialog({ open, onClose, ...props }: SetupDialogProps) {
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent className="max-w-md">
        {/* Mounted afresh on every opening, so fields, estimate and errors start over. */}
        {open && <SetupForm onClose={onClose} {...props} />}
      </DialogContent>
    </Dialog>
  );
}

function SetupForm({
  onClose,
  accountId,
  accountName,
  currentRateMicropct,
}: Omit<SetupDialogProps, "open">) {
  const { money } = useFormats();
  const { previewLoanInterestConfiguration, configureLoanInterest, configureMutation } =
    useLoanInterestMutations();
  const [rateText, setRateText] = useState(
    currentRateMicropct === null || currentRateMicropct === undefined
      ? ""
      : rateInputText(currentRateMicropct),
  );
  const [startMonth, setStartMonth] = useState(() => currentMonthStart(todayIso()));
  const [showFormula, setShowFormula] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const rateId = useId();
  const startId = useId();

  const rate = parseRateInput(rateText);
  const input: CreateLoanInterestSettingsInput | null =
    rate !== null && isFirstOfMonth(startMonth)
      ? {
          account_id: accountId,
          accrual_start_date: startMonth,
          payee: INTEREST_PAYEE,
          initial_rate_micropct: rate,
          enabled: true,
        }
      : null;
  const estimate = useDebouncedPreview(
    input && {
      key: `${accountId}|${startMonth}|${rate}`,
      run: () => previewLoanInterestConfiguration(input),
    },
  );
  const turningOn = configureMutation.isPending;

  const edit = (apply: () => void) => {
    apply();
    setError(null);
  };

  const turnOn = async () => {
    if (!input || !estimate.data) return;
    try {
      await configureLoanInterest(input);
      onClose();
    } catch (failure) {
      setError(exceptionText(failure, "Unable to enable loan-interest automation."));
    }
  };

  let estimateBody;
  if (estimate.data) {
    const preview = estimate.data;
    estimateBody = (
      <>
        <p className="text-slate-200">
          {pastInterestSentence(
            preview.completed_month_count,
            money(preview.total_completed_interest_minor),
          )}
        </p>
        <p className="mt-1 text-slate-400">
          {monthLabel(preview.current_projection.year, preview.current_projection.month)} estimate ·{" "}
          {money(preview.current_projection.interest_amount_minor)}
        </p>
      </>
    );
  } else if (estimate.error) {
    estimateBody = <p className="text-red-300">Unable to calculate the interest estimate.</p>;
  } else if (estimate.running) {
    estimateBody = <p className="text-slate-400">Calculating…</p>;
  } else {
    estimateBody = <p className="text-slate-400">Enter a rate to see what will be added.</p>;
  }

  return (
    <>
      <DialogHeader>
        <DialogTitle>Set up interest</DialogTitle>
        <DialogDescription>
          Quillmarsh will estimate monthly interest for {accountName || "this loan"}.
        </DialogDescription>
      </DialogHeader>
      <div className="grid grid-cols-2 gap-4">
        <div className="flex flex-col gap-2">
          <Label htmlFor={rateId}>Annual rate</Label>
          <div className="relative">
            <Input
              id={rateId}
              inputMode="decimal"
              value={rateText}
              onChange={(event) => edit(() => setRateText(event.target.value))}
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
        <div className="flex flex-col gap-2">
          <Label htmlFor={startId}>Start month</Label>
          <MonthPicker
            id={startId}
            value={startMonth}
            onChange={(value) => edit(() => setStartMonth(value))}
            placeholder="Choose a start month"
          />
        </div>
      </div>
      <div className="text-sm">
        <button
          type="button"
          aria-expanded={showFormula}
          className="flex cursor-pointer items-center gap-1 text-slate-300 hover:text-slate-100"
          onClick={() => setShowFormula((shown) => !shown)}
        >
          <ChevronRight
            aria-hidden
            className={`size-4 transition-transform ${showFormula ? "rotate-90" : ""}`}
          />
          How interest is calculated
        </button>
        {showFormula && (
          <p className="mt-2 rounded-md bg-slate-950/60 px-3 py-2 font-mono text-xs break-words text-slate-300">
            monthly_interest_amount = opening_loan_balance × annual_interest_rate × days_in_month ÷
            365
          </p>
        )}
      </div>
      <div
        aria-label="Estimate"
        aria-live="polite"
        role="region"
        className="rounded-md border border-slate-700 bg-slate-950/40 px-4 py-3 text-sm"
      >
        {estimateBody}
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
        <Button
          disabled={!input || !estimate.data || estimate.running || turningOn}
          onClick={() => void turnOn()}
        >
          {turningOn ? "Turning on…" : "Turn on interest"}
        </Button>
      </DialogFooter>
    </>
  );
}
