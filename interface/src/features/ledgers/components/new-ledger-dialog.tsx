import { useNavigate } from "@tanstack/react-router";
import { FileUp, LayoutTemplate, type LucideIcon } from "lucide-react";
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
import { useCurrencies } from "@/features/ledgers/api/use-currencies";
import { useLedgers } from "@/features/ledgers/api/use-ledgers";
import { toastFailure } from "@/lib/toast";
import { cn } from "@/lib/utils";
import { CurrencyPicker } from "@/features/ledgers/components/currency-picker";
import {
  DateFormatField,
  NumberFormatField,
  PreviewBox,
} from "@/features/ledgers/components/ledger-format-fields";
import { previewAmount, previewMinorUnit } from "@/features/ledgers/lib/ledger-formats";
import type { DateFormat, NumberFormat, SetupMethod } from "@/types/api";

export interface NewLedgerDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

// The form lives inside the dialog's content, which unmounts on closing: whatever way the dialog
// closes, it opens next time on the first step with the defaults.
export function NewLedgerDialog({ open, onOpenChange }: NewLedgerDialogProps) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent>
        <NewLedgerForm onDone={() => onOpenChange(false)} />
      </DialogContent>
    </Dialog>
  );
}

const SETUP_PATHS: Record<SetupMethod, "/budget" | "/import/ynab"> = {
  template: "/budget",
  ynab: "/import/ynab",
};

function NewLedgerForm({ onDone }: { onDone: () => void }) {
  const { createLedger, isCreating } = useLedgers();
  const { currencies } = useCurrencies();
  const navigate = useNavigate();
  const [step, setStep] = useState<1 | 2>(1);
  const [name, setName] = useState("");
  const [currency, setCurrency] = useState("USD");
  const [dateFormat, setDateFormat] = useState<DateFormat>("MDY");
  const [numberFormat, setNumberFormat] = useState<NumberFormat>("comma_dot");
  const ids = useId();

  const trimmed = name.trim();
  const preview = previewAmount(currency, numberFormat, previewMinorUnit(currencies, currency));

  const start = async (method: SetupMethod) => {
    try {
      await createLedger({
        name: trimmed,
        currency,
        date_format: dateFormat,
        number_format: numberFormat,
        setup_method: method,
      });
    } catch (error) {
      // The dialog stays on this step with its buttons back, and says why.
      toastFailure("Failed to create budget", error);
      return;
    }
    onDone();
    void navigate({ to: SETUP_PATHS[method] });
  };

  if (step === 2) {
    return (
      <>
        <DialogHeader>
          <DialogTitle>How would you like to start?</DialogTitle>
          <DialogDescription>{`Choose how to set up "${trimmed}"`}</DialogDescription>
        </DialogHeader>
        <div className="grid gap-3">
          <SetupChoice
            icon={LayoutTemplate}
            title="Start with a template"
            description="Start with common categories you can rename or delete."
            disabled={isCreating}
            onClick={() => void start("template")}
          />
          <SetupChoice
            icon={FileUp}
            title="Import from YNAB"
            description="Create this budget from your YNAB export. Quillmarsh won't add starter categories."
            disabled={isCreating}
            onClick={() => void start("ynab")}
          />
        </div>
        <DialogFooter>
          <Button type="button" variant="outline" onClick={() => setStep(1)}>
            Back
          </Button>
        </DialogFooter>
      </>
    );
  }

  return (
    <form
      className="grid gap-4"
      onSubmit={(event) => {
        event.preventDefault();
        if (trimmed.length > 0) setStep(2);
      }}
    >
      <DialogHeader>
        <DialogTitle>Start a New Budget</DialogTitle>
        <DialogDescription>
          Set up your new budget with a name and format settings.
        </DialogDescription>
      </DialogHeader>
      <div className="grid gap-2">
        <Label htmlFor={`${ids}-name`}>Budget Name</Label>
        <Input
          id={`${ids}-name`}
          value={name}
          onChange={(event) => setName(event.target.value)}
          placeholder="e.g., My Budget, Household Budget"
          autoFocus
        />
      </div>
      <div className="grid gap-2">
        <Label htmlFor={`${ids}-currency`}>Currency</Label>
        <CurrencyPicker id={`${ids}-currency`} value={currency} onChange={setCurrency} />
      </div>
      <DateFormatField id={`${ids}-date`} value={dateFormat} onChange={setDateFormat} />
      <NumberFormatField id={`${ids}-number`} value={numberFormat} onChange={setNumberFormat} />
      <PreviewBox amount={preview} />
      <DialogFooter>
        <Button type="button" variant="outline" onClick={onDone}>
          Cancel
        </Button>
        <Button type="submit" disabled={trimmed.length === 0}>
          Continue
        </Button>
      </DialogFooter>
    </form>
  );
}

function SetupChoice({
  icon: Icon,
  title,
  description,
  disabled,
  onClick,
}: {
  icon: LucideIcon;
  title: string;
  description: string;
  disabled: boolean;
  onClick: () => void;
}) {
  const id = useId();
  // The button holds the title alone, so its name is what it shows; it covers the whole card,
  // whose description it points to.
  return (
    <div
      className={cn(
        "relative flex items-start gap-4 rounded-lg border border-slate-700 bg-slate-900 p-4 text-left transition-colors hover:border-purple-600 hover:bg-slate-800 focus-within:border-purple-600 focus-within:ring-2 focus-within:ring-purple-600/40",
        disabled && "pointer-events-none opacity-50",
      )}
    >
      <span className="flex size-10 shrink-0 items-center justify-center rounded-lg bg-purple-950 text-purple-300">
        <Icon aria-hidden="true" className="size-5" />
      </span>
      <span className="grid gap-1">
        <button
          type="button"
          aria-describedby={`${id}-description`}
          disabled={disabled}
          onClick={onClick}
          className="cursor-pointer text-left font-display text-base font-semibold text-slate-50 after:absolute after:inset-0 after:rounded-lg focus-visible:outline-none"
        >
          {title}
        </button>
        <span id={`${id}-description`} className="text-sm text-slate-400">
          {description}
        </span>
      </span>
    </div>
  );
}
