import { ChevronRight } from "lucide-react";
import { useId, useState } from "react";

import { Button } from "@/components/ui/button";
import { useLoanInterestMutations } from "@/features/loan-interest/api/use-loan-interest";
import { useFormats } from "@/features/loan-interest/components/common";
import {
  Field,
  LoanDialog,
  LoanDialogFooter,
  PreviewBody,
  PreviewRegion,
  RateInput,
  useDialogSave,
} from "@/features/loan-interest/components/loan-dialog";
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
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { todayIso } from "@/lib/dates";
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
    <LoanDialog
      open={open}
      onClose={onClose}
      className="max-w-md"
      title="Set up interest"
      description={`Quillmarsh will estimate monthly interest for ${props.accountName || "this loan"}.`}
    >
      {/* Mounted afresh on every opening, so fields, estimate and errors start over. */}
      {open && <SetupForm onClose={onClose} {...props} />}
    </LoanDialog>
  );
}

function SetupForm({ onClose, accountId, currentRateMicropct }: Omit<SetupDialogProps, "open">) {
  const { money } = useFormats();
  const { numberFormat } = useDisplaySettings();
  const { previewLoanInterestConfiguration, configureLoanInterest, configureMutation } =
    useLoanInterestMutations();
  const [rateText, setRateText] = useState(
    currentRateMicropct === null || currentRateMicropct === undefined
      ? ""
      : rateInputText(currentRateMicropct),
  );
  const [startMonth, setStartMonth] = useState(() => currentMonthStart(todayIso()));
  const [showFormula, setShowFormula] = useState(false);
  const { error, setError, save } = useDialogSave(onClose);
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
    await save(() => configureLoanInterest(input), "Unable to enable loan-interest automation.");
  };

  return (
    <>
      <div className="grid grid-cols-2 gap-4">
        <Field id={rateId} label="Annual rate">
          <RateInput
            id={rateId}
            value={rateText}
            onChange={(text) => edit(() => setRateText(text))}
          />
        </Field>
        <Field id={startId} label="Start month">
          <MonthPicker
            id={startId}
            value={startMonth}
            onChange={(value) => edit(() => setStartMonth(value))}
            placeholder="Choose a start month"
          />
        </Field>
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
      <PreviewRegion label="Estimate">
        <PreviewBody
          preview={estimate}
          failed="Unable to calculate the interest estimate."
          idle="Enter a rate to see what will be added."
        >
          {(preview) => (
            <>
              <p className="text-slate-200">
                {pastInterestSentence(
                  preview.completed_month_count,
                  money(preview.total_completed_interest_minor),
                  numberFormat,
                )}
              </p>
              <p className="mt-1 text-slate-400">
                {monthLabel(preview.current_projection.year, preview.current_projection.month)}{" "}
                estimate · {money(preview.current_projection.interest_amount_minor)}
              </p>
            </>
          )}
        </PreviewBody>
      </PreviewRegion>
      <LoanDialogFooter error={error}>
        <Button variant="outline" onClick={onClose}>
          Cancel
        </Button>
        <Button
          disabled={!input || !estimate.data || estimate.running || turningOn}
          onClick={() => void turnOn()}
        >
          {turningOn ? "Turning on…" : "Turn on interest"}
        </Button>
      </LoanDialogFooter>
    </>
  );
}
