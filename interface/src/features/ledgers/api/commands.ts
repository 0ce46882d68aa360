import { checkLedger, checkLedgerList, invokeCommand } from "@/lib/invoke";
import type {
  CreateLedgerInput,
  CurrencyDto,
  LedgerDto,
  LedgerStatsDto,
  SetupMethod,
  UpdateLedgerPreferencesInput,
} from "@/types/api";

export const ledgerList = () =>
  invokeCommand<LedgerDto[]>("ledger_list", undefined, checkLedgerList);

export const ledgerStatsList = () => invokeCommand<LedgerStatsDto[]>("ledger_stats_list");

export const ledgerCreate = (input: CreateLedgerInput, setupMethod: SetupMethod) =>
  invokeCommand<LedgerDto>("ledger_create", { input, setupMethod }, checkLedger);

export const ledgerCreateSample = (input: CreateLedgerInput) =>
  invokeCommand<LedgerDto>("ledger_create_sample", { input }, checkLedger);

export const ledgerUpdatePreferences = (id: string, input: UpdateLedgerPreferencesInput) =>
  invokeCommand<LedgerDto>("ledger_update_preferences", { id, input });

export const ledgerDelete = (id: string) => invokeCommand<null>("ledger_delete", { id });

export const currencyList = () => invokeCommand<CurrencyDto[]>("currency_list");

export const appExportData = (ledgerId: string, exportDir?: string) =>
  invokeCommand<string>("app_export_data", { ledgerId, exportDir });
