import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useState } from "react";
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
import {
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
} from "@/components/ui/select";
import { Spinner } from "@/components/ui/spinner";
import { importTransactionsFromCsv, previewCsvImport } from "@/features/imports/api/imports";
import {
  csvAccountTypeLabel,
  datingBackText,
  destinationOptions,
  importToastDescription,
  initialDestination,
  moreRowsText,
  PREVIEW_ROWS_SHOWN,
  type CsvPreviewTransaction,
} from "@/features/imports/lib/csv-import";
import type { AccountWithBalance } from "@/lib/api/use-accounts";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { formatDateDisplay } from "@/lib/dates";
import { messageAwareErrorText } from "@/lib/errors";
import type { PickedFile } from "@/lib/file-picker";
import { formatCurrency, formatDecimal } from "@/lib/format";
import { afterDrawing, readsSettled } from "@/lib/reads-settled";
import { markStaleAfterWrite } from "@/lib/stale-after-write";
import { cn } from "@/lib/utils";
import { useActiveLedgerId } from "@/stores/app-state";

export interface CsvImportDialogProps {
  file: PickedFile;
  /** The register's account, in the one-account view. */
  accountId?: string;
  accountName?: string;
  /** The ledger's accounts, open and closed. */
  accounts: readonly AccountWithBalance[];
  onClose: () => void;
}

interface DialogError {
  message: string;
  kind: "validation" | "server";
}

const TITLE = "Import from CSV";

export function CsvImportDialog({
  file,
  accountId,
  accountName,
  accounts,
  onClose,
}: CsvImportDialogProps) {
  const ledgerId = useActiveLedgerId();
  const queryClient = useQueryClient();
  const { dateFormat, currency, numberFormat, minorUnit } = useDisplaySettings();

  const [rows, setRows] = useState<CsvPreviewTransaction[]>([]);
  const [rowCount, setRowCount] = useState(0);
  const [earliest, setEarliest] = useState<string | null>(null);
  const [warnings, setWarnings] = useState<string[]>([]);
  const [loading, setLoading] = useState(true);
  const [importing, setImporting] = useState(false);
  const [error, setError] = useState<DialogError | null>(null);

  const options = useMemo(() => destinationOptions(accounts), [accounts]);
  const [chosenId, setChosenId] = useState<string | null>(() =>
    initialDestination(accountId, options),
  );
  // The accounts may arrive after the dialog opened.
  useEffect(() => {
    setChosenId((current) => current ?? initialDestination(accountId, options));
  }, [accountId, options]);

  useEffect(() => {
    let current = true;
    setLoading(true);
    setError(null);
    previewCsvImport(ledgerId, file.path, dateFormat, numberFormat).then(
      (preview) => {
        if (!current) return;
        setRows(preview.transactions);
        setEarliest(preview.earliest_transaction_date);
        setRowCount(preview.total_count || preview.transactions.length);
        setWarnings(preview.warnings);
        setLoading(false);
      },
      (failure: unknown) => {
        if (!current) return;
        setRows([]);
        setEarliest(null);
        setRowCount(0);
        setWarnings([]);
        setError({
          message: messageAwareErrorText(failure, "Failed to preview CSV file"),
          kind: "validation",
        });
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [ledgerId, file.path, dateFormat, numberFormat]);

  const runImport = async () => {
    if (!chosenId) return;
    setImporting(true);
    setError(null);
    try {
      const outcome = await importTransactionsFromCsv(ledgerId, file.path, chosenId, dateFormat);
      // The dialog stays busy until the register and the sidebar show the imported rows.
      await markStaleAfterWrite(queryClient, "import_csv_execute", ledgerId);
      await readsSettled(queryClient);
      toast.success("Import Complete", {
        description: importToastDescription(outcome, numberFormat),
      });
      // The message is drawn first, the dialog goes in a frame of its own: closing it restyles
      // the page behind it, and the two together would hold the window for one long frame.
      await afterDrawing();
      onClose();
    } catch (failure) {
      setError({ message: messageAwareErrorText(failure, "Import failed"), kind: "server" });
    } finally {
      setImporting(false);
    }
  };

  const chosenName =
    options.find((a) => a.id === chosenId)?.name ??
    (chosenId !== null && chosenId === accountId ? accountName : undefined);
  const money = (amount: number) =>
    formatCurrency(Math.abs(amount), currency, numberFormat, minorUnit);
  const more = moreRowsText(rowCount, rows.length, numberFormat);

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="max-w-2xl">
        {loading ? (
          <>
            <DialogHeader>
              <DialogTitle>{TITLE}</DialogTitle>
              <DialogDescription>
                Please wait while the CSV file is being processed...
              </DialogDescription>
            </DialogHeader>
            <div className="flex items-center justify-center gap-3 py-10 text-sm text-slate-300">
              <Spinner />
              Processing CSV file...
            </div>
          </>
        ) : (
          <>
            <DialogHeader>
              <DialogTitle>{TITLE}</DialogTitle>
              <DialogDescription className="sr-only">
                Review the CSV import summary, select the destination account, and confirm the
                import.
              </DialogDescription>
            </DialogHeader>
            <div className="flex flex-wrap items-center gap-x-1.5 gap-y-2 text-sm text-slate-300">
              <span>
                {formatDecimal(rowCount, numberFormat, 0)} transactions will be imported from{" "}
                <span className="font-medium break-all text-slate-100">{file.name}</span> into
              </span>
              <Select
                value={chosenId ?? ""}
                onValueChange={setChosenId}
                disabled={options.length <= 1}
              >
                <SelectTrigger aria-label="Destination account" size="sm" className="w-56">
                  <SelectValue placeholder="Select an account...">{chosenName}</SelectValue>
                </SelectTrigger>
                {options.length > 1 && (
                  <SelectContent>
                    {options.map((account) => (
                      <SelectItem key={account.id} value={account.id}>
                        {account.name}
                        <span className="ml-2 text-xs text-slate-400">
                          {csvAccountTypeLabel(account.account_type)}
                        </span>
                      </SelectItem>
                    ))}
                  </SelectContent>
                )}
              </Select>
            </div>
            {error && (
              <div
                role="alert"
                className={cn(
                  "rounded-md border px-4 py-3 text-sm",
                  error.kind === "validation"
                    ? "border-amber-800 bg-amber-950/40 text-amber-200"
                    : "border-red-900 bg-red-950/40 text-red-300",
                )}
              >
                <p className="font-medium">{error.message}</p>
                <p className="mt-1 opacity-90">
                  {error.kind === "validation"
                    ? "Ensure the CSV has recognizable date, payee, and amount columns."
                    : "Please try again."}
                </p>
              </div>
            )}
            {earliest && (
              <div className="rounded-md border border-amber-800 bg-amber-950/40 px-4 py-3 text-sm text-amber-200">
                {datingBackText(rowCount, formatDateDisplay(earliest, dateFormat), numberFormat)}
              </div>
            )}
            {warnings.length > 0 && (
              <section
                role="region"
                aria-label="Data Quality Corrections"
                className="rounded-md border border-amber-800 bg-amber-950/40 px-4 py-3 text-sm text-amber-200"
              >
                <h3 className="font-medium">Data Quality Corrections</h3>
                <ul className="mt-1 list-disc pl-5">
                  {warnings.map((warning) => (
                    <li key={warning}>{warning}</li>
                  ))}
                </ul>
              </section>
            )}
            <section role="region" aria-label="Preview" className="flex flex-col gap-2">
              <h3 className="text-sm font-semibold text-slate-200">Preview</h3>
              <div className="overflow-x-auto rounded-md border border-slate-800">
                <table className="w-full text-sm">
                  <thead className="bg-slate-950/60 text-[11px] tracking-wide text-slate-400">
                    <tr>
                      <th className="px-3 py-2 text-left font-semibold">DATE</th>
                      <th className="px-3 py-2 text-left font-semibold">PAYEE</th>
                      <th className="px-3 py-2 text-left font-semibold">MEMO</th>
                      <th className="px-3 py-2 text-right font-semibold">AMOUNT</th>
                    </tr>
                  </thead>
                  <tbody>
                    {rows.slice(0, PREVIEW_ROWS_SHOWN).map((row, index) => (
                      <tr key={index} className="border-t border-slate-800">
                        <td className="px-3 py-2 whitespace-nowrap text-slate-300">
                          {formatDateDisplay(row.date, dateFormat)}
                        </td>
                        <td className="px-3 py-2 text-slate-100">{row.payee}</td>
                        <td className="px-3 py-2 text-slate-400">{row.memo || "—"}</td>
                        <td
                          className={cn(
                            "px-3 py-2 text-right font-mono whitespace-nowrap tabular-nums",
                            row.amount > 0 ? "text-emerald-400" : "text-slate-100",
                          )}
                        >
                          {row.amount > 0 ? "+" : row.amount < 0 ? "-" : ""}
                          {money(row.amount)}
                        </td>
                      </tr>
                    ))}
                    {more && (
                      <tr className="border-t border-slate-800">
                        <td colSpan={4} className="px-3 py-2 text-center text-xs text-slate-400">
                          {more}
                        </td>
                      </tr>
                    )}
                  </tbody>
                </table>
              </div>
            </section>
            <DialogFooter>
              <Button variant="outline" onClick={onClose}>
                Cancel
              </Button>
              <Button
                disabled={importing || rows.length === 0 || !chosenId}
                onClick={() => void runImport()}
              >
                {importing ? "Importing..." : "Import Transactions"}
              </Button>
            </DialogFooter>
          </>
        )}
      </DialogContent>
    </Dialog>
  );
}
