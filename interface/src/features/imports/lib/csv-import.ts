// The bank CSV import as the dialog shows it: the preview in major units, its warnings, and the
// sentence of the success toast.
import { formatDecimal, minorToMajor } from "@/lib/format";
import type {
  AccountDto,
  AffectedMonth,
  CsvColumnMapping,
  CsvCorrections,
  CsvImportResult,
  CsvPreviewResult,
} from "@/types/api";

export interface CsvPreviewTransaction {
  date: string;
  payee: string;
  memo: string;
  amount: number;
}

export interface CsvPreview {
  success: true;
  transactions: CsvPreviewTransaction[];
  total_count: number;
  parsed_count: number;
  skipped_count: 0;
  column_mapping: CsvColumnMapping;
  earliest_transaction_date: string | null;
  date_range: { oldest: string | null; newest: string | null };
  total_rows_processed: number;
  warnings: string[];
  corrections: CsvCorrections;
}

export interface CsvImportOutcome {
  success: true;
  imported_count: number;
  skipped_count: number;
  corrected_count: number;
  correction_summary: string[];
  import_id: string;
  affected_months: AffectedMonth[];
}

const s = (count: number) => (count === 1 ? "" : "s");
const counted = (count: number, numberFormat: string) => formatDecimal(count, numberFormat, 0);
const has = (count: number) => (count === 1 ? " has" : "s have");

export function csvWarnings(c: CsvCorrections, numberFormat: string): string[] {
  const n = (count: number) => counted(count, numberFormat);
  const warnings: string[] = [];
  if (c.empty_payees > 0) {
    warnings.push(
      `${n(c.empty_payees)} transaction${has(c.empty_payees)} empty payee (will use 'Unknown')`,
    );
  }
  if (c.invalid_dates > 0) {
    warnings.push(
      `${n(c.invalid_dates)} transaction${has(c.invalid_dates)} invalid date (will use today's date)`,
    );
  }
  if (c.invalid_amounts > 0) {
    warnings.push(
      `${n(c.invalid_amounts)} transaction${has(c.invalid_amounts)} invalid amount (will use 0)`,
    );
  }
  if (c.empty_rows > 0) {
    warnings.push(`${n(c.empty_rows)} empty row${s(c.empty_rows)} will be skipped`);
  }
  return warnings;
}

export function toCsvPreview(
  result: CsvPreviewResult,
  digits: number,
  numberFormat: string,
): CsvPreview {
  const transactions = result.transactions.map((row) => ({
    date: row.date,
    payee: row.payee,
    memo: row.memo,
    amount: minorToMajor(row.amount_minor, digits),
  }));
  // Dates are "YYYY-MM-DD", so text order is date order.
  const dates = transactions
    .map((t) => t.date)
    .filter((date) => date.length > 0)
    .sort();
  const oldest = dates[0] ?? null;
  const newest = dates[dates.length - 1] ?? null;
  return {
    success: true,
    transactions,
    total_count: result.total_count,
    parsed_count: result.total_count,
    skipped_count: 0,
    column_mapping: result.column_mapping,
    earliest_transaction_date: oldest,
    date_range: { oldest, newest },
    total_rows_processed: result.total_count,
    warnings: csvWarnings(result.corrections, numberFormat),
    corrections: result.corrections,
  };
}

export function toCsvImportOutcome(result: CsvImportResult): CsvImportOutcome {
  return {
    success: true,
    imported_count: result.imported_count,
    skipped_count: result.skipped_count,
    corrected_count: result.corrected_count,
    correction_summary: result.correction_summary ?? [],
    import_id: result.import_id,
    affected_months: result.affected_months ?? [],
  };
}

export function importToastDescription(outcome: CsvImportOutcome, numberFormat: string): string {
  const n = (count: number) => counted(count, numberFormat);
  const parts = [`${n(outcome.imported_count)} transactions imported successfully`];
  const corrected = outcome.corrected_count;
  if (corrected > 0) {
    parts.push(
      outcome.correction_summary.length > 0
        ? `Corrections: ${outcome.correction_summary.join(", ")}`
        : `${n(corrected)} correction${s(corrected)}`,
    );
  }
  if (outcome.skipped_count > 0) parts.push(`${n(outcome.skipped_count)} skipped`);
  return parts.join(" • ");
}

export const PREVIEW_ROWS_SHOWN = 5;

// The count is the whole file's; the core previews only its first rows.
export function moreRowsText(
  rowCount: number,
  previewed: number,
  numberFormat: string,
): string | null {
  if (previewed <= PREVIEW_ROWS_SHOWN) return null;
  const rest = rowCount - PREVIEW_ROWS_SHOWN;
  return `... and ${counted(rest, numberFormat)} more transaction${s(rest)} to be imported`;
}

export function datingBackText(rowCount: number, earliest: string, numberFormat: string): string {
  return `This file contains ${counted(rowCount, numberFormat)} transaction${s(rowCount)} dating back to ${earliest}.`;
}

const CSV_TYPE_LABELS: Record<string, string> = {
  cash: "Cash",
  credit: "Credit Card",
  loan: "Loan",
  tracking: "Tracking",
};

export function csvAccountTypeLabel(type: string): string {
  return CSV_TYPE_LABELS[type] ?? (type ? type.charAt(0).toUpperCase() + type.slice(1) : "");
}

export function destinationOptions<T extends AccountDto & { is_closed?: boolean }>(
  accounts: readonly T[],
): T[] {
  return accounts
    .filter((a) => !(a.is_closed ?? a.closed_at))
    .sort((a, b) => a.name.localeCompare(b.name));
}

// A register of one account imports into it; the all-accounts register has nothing to go by
// unless the ledger has a single open account.
export function initialDestination(
  registerAccountId: string | undefined,
  openAccounts: readonly { id: string }[],
): string | null {
  if (registerAccountId) return registerAccountId;
  return openAccounts.length === 1 ? openAccounts[0]!.id : null;
}
