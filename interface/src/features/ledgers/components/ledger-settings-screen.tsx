import { Save } from "lucide-react";
import { useId, useState, type ReactNode } from "react";
import { toast } from "sonner";

import { Button } from "@/components/ui/button";
import { Card, CardContent, CardFooter } from "@/components/ui/card";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Spinner } from "@/components/ui/spinner";
import { useCurrencies } from "@/features/ledgers/api/use-currencies";
import { useLedgers } from "@/features/ledgers/api/use-ledgers";
import { CurrencyPicker } from "@/features/ledgers/components/currency-picker";
import { ExportDataCard } from "@/features/ledgers/components/export-data-card";
import {
  DateFormatField,
  NumberFormatField,
  PreviewBox,
} from "@/features/ledgers/components/ledger-format-fields";
import { previewAmount, previewMinorUnit } from "@/features/ledgers/lib/ledger-formats";
import { messageAwareErrorText } from "@/lib/errors";
import { useAppState } from "@/stores/app-state";
import type { DateFormat, LedgerDto, NumberFormat } from "@/types/api";
import { ScreenHeading } from "@/components/layout/screen-heading";

export function LedgerSettingsScreen() {
  const activeLedgerId = useAppState((s) => s.activeLedgerId);
  const { ledgers, isLoading } = useLedgers();
  const ledger = ledgers.find((l) => l.id === activeLedgerId);

  // A ledger deleted elsewhere stays on this text until the shell sends the person away.
  if (isLoading || ledger === undefined) {
    return (
      <p role="status" className="py-16 text-center text-sm text-slate-400">
        Loading budget settings...
      </p>
    );
  }
  return <LedgerSettingsForm ledger={ledger} />;
}

interface SettingsForm {
  name: string;
  currency: string;
  date_format: DateFormat;
  number_format: NumberFormat;
}

function formFrom(ledger: LedgerDto): SettingsForm {
  return {
    name: ledger.name,
    currency: ledger.currency,
    date_format: ledger.date_format,
    number_format: ledger.number_format,
  };
}

function LedgerSettingsForm({ ledger }: { ledger: LedgerDto }) {
  const { updateLedger, isUpdating } = useLedgers();
  const { currencies } = useCurrencies();
  const ids = useId();

  // A new record (after a save, or a change made elsewhere) refills the form and drops unsaved
  // edits, so what is shown is never older than what is stored.
  const [source, setSource] = useState(ledger);
  const [form, setForm] = useState(() => formFrom(ledger));
  const [changed, setChanged] = useState(false);
  if (source !== ledger) {
    setSource(ledger);
    setForm(formFrom(ledger));
    setChanged(false);
  }

  const edit = (changes: Partial<SettingsForm>) => {
    setForm((old) => ({ ...old, ...changes }));
    setChanged(true);
  };

  const trimmed = form.name.trim();
  const canSave = changed && trimmed.length > 0 && !isUpdating;
  const preview = previewAmount(
    form.currency,
    form.number_format,
    previewMinorUnit(currencies, form.currency, ledger.currency_minor_unit),
  );

  const save = async () => {
    try {
      await updateLedger({
        id: ledger.id,
        name: trimmed,
        currency: form.currency,
        date_format: form.date_format,
        number_format: form.number_format,
      });
    } catch (error) {
      toast.error("Failed to save settings", {
        description: messageAwareErrorText(error, "Please try again."),
      });
      return;
    }
    setChanged(false);
    toast.success("Budget settings saved");
  };

  return (
    <div className="mx-auto grid w-full max-w-3xl gap-6 pt-4">
      <header className="page-header px-6 py-5">
        <ScreenHeading className="text-2xl">Budget Settings</ScreenHeading>
        <p className="mt-1 text-sm break-words text-slate-400">
          {`Manage settings and data tools for ${ledger.name}.`}
        </p>
      </header>

      <Card>
        <form
          className="grid gap-6"
          onSubmit={(event) => {
            event.preventDefault();
            if (canSave) void save();
          }}
        >
          <CardContent className="grid gap-8">
            <SettingsSection
              title="General"
              description="Update the name shown in budget lists and navigation."
            >
              <div className="grid gap-2">
                <Label htmlFor={`${ids}-name`}>Budget Name</Label>
                <Input
                  id={`${ids}-name`}
                  value={form.name}
                  onChange={(event) => edit({ name: event.target.value })}
                  placeholder="e.g., My Budget"
                />
              </div>
            </SettingsSection>

            <SettingsSection
              title="Display"
              description="Choose how dates, currency, and numbers are shown in this budget."
            >
              <DateFormatField
                id={`${ids}-date`}
                value={form.date_format}
                onChange={(date_format) => edit({ date_format })}
              />
              <fieldset className="grid gap-4 rounded-lg border border-slate-800 p-4">
                <legend className="px-1 text-sm font-medium text-slate-200">
                  Currency and number format
                </legend>
                <p className="-mt-2 text-xs text-slate-400">
                  These settings control displayed amounts and the preview below.
                </p>
                <div className="grid gap-2">
                  <Label htmlFor={`${ids}-currency`}>Currency</Label>
                  <CurrencyPicker
                    id={`${ids}-currency`}
                    value={form.currency}
                    onChange={(currency) => edit({ currency })}
                  />
                  <p className="text-xs text-slate-400">
                    Changing currency updates the display symbol. It does not convert existing
                    amounts.
                  </p>
                </div>
                <NumberFormatField
                  id={`${ids}-number`}
                  value={form.number_format}
                  onChange={(number_format) => edit({ number_format })}
                />
                <PreviewBox amount={preview} />
              </fieldset>
            </SettingsSection>
          </CardContent>
          <CardFooter className="justify-end border-t border-slate-800 pt-6">
            <Button type="submit" disabled={!canSave}>
              {isUpdating ? (
                <Spinner size="sm" className="text-white" />
              ) : (
                <Save aria-hidden="true" />
              )}
              {isUpdating ? "Saving..." : "Save Changes"}
            </Button>
          </CardFooter>
        </form>
      </Card>

      <ExportDataCard ledgerId={ledger.id} />
    </div>
  );
}

function SettingsSection({
  title,
  description,
  children,
}: {
  title: string;
  description: string;
  children: ReactNode;
}) {
  const titleId = useId();
  return (
    <section aria-labelledby={titleId} className="grid gap-4">
      <div>
        <h2 id={titleId} className="text-base">
          {title}
        </h2>
        <p className="mt-1 text-sm text-slate-400">{description}</p>
      </div>
      {children}
    </section>
  );
}
