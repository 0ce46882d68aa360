import {
  importCsvExecute,
  importCsvPreview,
  importYnabExecute,
  importYnabParse,
} from "@/features/imports/api/commands";
import {
  toCsvImportOutcome,
  toCsvPreview,
  type CsvImportOutcome,
  type CsvPreview,
} from "@/features/imports/lib/csv-import";
import { ledgerGet } from "@/lib/api/ledgers";
import { dataService } from "@/services/data-service";
import type { AffectedMonth, YnabExecuteInput, YnabParseResponse } from "@/types/api";

export async function previewCsvImport(
  ledgerId: string,
  filePath: string,
  dateFormat: string,
  numberFormat: string,
): Promise<CsvPreview> {
  const [digits, result] = await Promise.all([
    dataService.minorUnitFor(ledgerId),
    importCsvPreview(ledgerId, filePath, dateFormat),
  ]);
  return toCsvPreview(result, digits, numberFormat);
}

export async function importTransactionsFromCsv(
  ledgerId: string,
  filePath: string,
  accountId: string,
  dateFormat: string,
): Promise<CsvImportOutcome> {
  return toCsvImportOutcome(await importCsvExecute(ledgerId, accountId, filePath, dateFormat));
}

// The files' dates are read in the ledger's own date format.
export async function parseYnabFiles(
  registerPath: string,
  planPath: string | undefined,
  ledgerId: string,
): Promise<YnabParseResponse> {
  const ledger = await ledgerGet(ledgerId);
  return importYnabParse(ledgerId, registerPath, planPath, ledger.date_format);
}

export interface YnabImportCounts {
  accounts_created: number;
  category_groups_created: number;
  categories_created: number;
  transactions_created: number;
  budgets_created: number;
}

export interface YnabImportOutcome {
  success: boolean;
  ledger_id?: string;
  stats?: YnabImportCounts;
  errors: string[];
  affected_months: AffectedMonth[];
}

export async function executeYnabImport(input: YnabExecuteInput): Promise<YnabImportOutcome> {
  const reply = await importYnabExecute(input);
  const stats = reply.stats;
  return {
    success: reply.success,
    ...(reply.success ? { ledger_id: input.ledger_id } : {}),
    ...(stats
      ? {
          stats: {
            accounts_created: stats.accounts_created,
            category_groups_created: stats.groups_created,
            categories_created: stats.categories_created,
            transactions_created: stats.transactions_created,
            budgets_created: stats.budgets_set,
          },
        }
      : {}),
    errors: reply.errors ?? [],
    affected_months: reply.affected_months ?? [],
  };
}
