import { invokeCommand } from "@/lib/invoke";
import type {
  CsvImportResult,
  CsvPreviewResult,
  YnabExecuteInput,
  YnabImportResult,
  YnabParseResponse,
} from "@/types/api";

export const importCsvPreview = (ledgerId: string, filePath: string, dateFormat?: string) =>
  invokeCommand<CsvPreviewResult>("import_csv_preview", { ledgerId, filePath, dateFormat });

export const importCsvExecute = (
  ledgerId: string,
  accountId: string,
  filePath: string,
  dateFormat?: string,
) =>
  invokeCommand<CsvImportResult>("import_csv_execute", {
    ledgerId,
    accountId,
    filePath,
    dateFormat,
  });

export const importYnabParse = (
  ledgerId: string,
  registerCsvPath: string,
  planCsvPath?: string,
  dateFormat?: string,
) =>
  invokeCommand<YnabParseResponse>("import_ynab_parse", {
    ledgerId,
    registerCsvPath,
    planCsvPath,
    dateFormat,
  });

export const importYnabExecute = (input: YnabExecuteInput) =>
  invokeCommand<YnabImportResult>("import_ynab_execute", { input });
