import { useId, useState } from "react";

import { Button } from "@/components/ui/button";
import { CurrencyInput } from "@/components/ui/currency-input";
import { useLoanInterestMutations } from "@/features/loan-interest/api/use-loan-interest";
import { Figure, useFormats, type Formats } from "@/features/loan-interest/components/common";
import {
  Field,
  LoanDialog,
  LoanDialogFooter,
  useDialogSave,
} from "@/features/loan-interest/components/loan-dialog";
import { MonthPicker } from "@/features/loan-interest/components/month-picker";
import {
  adjustmentDirection,
  adjustmentHint,
  currentMonthEnd,
  lastOfMonth,
  statementAdjustment,
  statementEstimate,
  statementTargetBalance,
  yearMonthOf,
} from "@/features/loan-interest/lib/loan-interest";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { todayIso } from "@/lib/dates";
import { parseCanonicalAmount } from "@/lib/format";
import { cn } from "@/lib/utils";

export const OWED_REQUIRED =
  "Enter a positive amount owed as shown on the statement. Zero is allowed when the loan is paid off.";

export interface StatementDialogProps {
  open: boolean;
  onClose: () => void;
  accountId: string;
  currentBalanceMinor: number;
}

export function StatementDialog({ open, onClose, ...props }: StatementDialogProps) {
  return (
    <LoanDialog
      open={open}
      onClose={onClose}
      className="max-w-md"
      title="Match statement balance"
      description="Enter the balance your bank reports. Quillmarsh adds an adjustment transaction so future interest accrues from the corrected balance."
    >
      {open && <StatementForm onClose={onClose} {...props} />}
    </LoanDialog>
  );
}

function SignedAmount({ minor, formats }: { minor: number; formats: Formats }) {
  return (
    <span
      className={cn(
        "font-mono tabular-nums",
        minor < 0 ? "text-red-400" : minor > 0 ? "text-emerald-400" : "text-slate-200",
      )}
    >
      <span className="sr-only">{adjustmentDirection(minor)} </span>
      {minor > 0 ? "+" : ""}
      {formats.money(minor)}
    </span>
  );
}

function StatementForm({
  onClose,
  accountId,
  currentBalanceMinor,
}: Omit<StatementDialogProps, "open">) {
  const formats = useFormats();
  const { minorUnit, numberFormat, currency, currencySymbol } = useDisplaySettings();
  const { matchLoanStatement, matchStatementMutation } = useLoanInterestMutations();
  const [statementDate, setStatementDate] = useState(() => currentMonthEnd(todayIso()));
  const [owedText, setOwedText] = useState("");
  const [reviewing, setReviewing] = useState(false);
  const { error, setError, save } = useDialogSave(onClose);
  const dateId = useId();
  const owedId = useId();
  const saving = matchStatementMutation.isPending;

  const owedMinor = owedText.trim() === "" ? null : parseCanonicalAmount(owedText, minorUnit);
  const adjustment =
    owedMinor === null ? null : statementAdjustment(owedMinor, currentBalanceMinor);

  const changed = (apply: () => void) => {
    apply();
    setReviewing(false);
    setError(null);
  };

  const review = () => {
    if (owedMinor === null || owedMinor < 0) {
      setError(OWED_REQUIRED);
      return;
    }
    setError(null);
    setReviewing(true);
  };

  const add = async () => {
    if (owedMinor === null || owedMinor < 0) return;
    await save(
      () =>
        matchLoanStatement({
          account_id: accountId,
          statement_date: statementDate,
          target_balance_minor: statementTargetBalance(owedMinor),
        }),
      "Unable to match this statement balance.",
    );
  };

  return (
    <>
      <div className="grid grid-cols-2 gap-4">
        <Field id={dateId} label="Statement date">
          <MonthPicker
            id={dateId}
            value={statementDate}
            onChange={(firstDay) => {
              const ym = yearMonthOf(firstDay);
              if (ym) changed(() => setStatementDate(lastOfMonth(ym.year, ym.month)));
            }}
          />
        </Field>
        <Field id={owedId} label="Amount owed on statement">
          <CurrencyInput
            id={owedId}
            value={owedText}
            onValueChange={(value) => changed(() => setOwedText(value))}
            minorUnit={minorUnit}
            numberFormat={numberFormat}
            currency={currency}
            currencySymbol={currencySymbol}
            onRefuse={() => setError(OWED_REQUIRED)}
          />
        </Field>
      </div>
      <div className="grid grid-cols-2 gap-3 rounded-md border border-slate-700 bg-slate-950/40 px-4 py-3">
        <Figure label="Quillmarsh estimate">
          {formats.money(statementEstimate(currentBalanceMinor))}
        </Figure>
        <Figure label="Adjustment">
          {adjustment === null ? "—" : <SignedAmount minor={adjustment} formats={formats} />}
        </Figure>
        <p className="col-span-2 text-sm text-slate-400">{adjustmentHint(adjustment)}</p>
      </div>
      {reviewing && owedMinor !== null && adjustment !== null && (
        <section
          aria-label="Add a balance adjustment?"
          className="flex flex-col gap-2 rounded-md border border-purple-800/70 bg-purple-950/30 px-4 py-3 text-sm"
        >
          <h3 className="font-semibold text-slate-100">Add a balance adjustment?</h3>
          <p className="text-slate-300">
            This adds a transaction dated {formats.longDate(statementDate)} that sets the balance to{" "}
            {formats.money(owedMinor)} owed. It is a plain transaction you can edit or delete later;
            future interest accrues from the corrected balance.
          </p>
          <p>
            <SignedAmount minor={adjustment} formats={formats} />
          </p>
        </section>
      )}
      <LoanDialogFooter error={error}>
        {reviewing ? (
          <>
            <Button variant="outline" disabled={saving} onClick={() => setReviewing(false)}>
              Back
            </Button>
            <Button disabled={saving} onClick={() => void add()}>
              {saving ? "Saving…" : "Add adjustment"}
            </Button>
          </>
        ) : (
          <>
            <Button variant="outline" onClick={onClose}>
              Cancel
            </Button>
            <Button onClick={review}>Review adjustment</Button>
          </>
        )}
      </LoanDialogFooter>
    </>
  );
}
