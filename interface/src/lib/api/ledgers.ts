import { checkLedger, invokeCommand } from "@/lib/invoke";
import type { LedgerDto } from "@/types/api";

export const ledgerGet = (id: string) =>
  invokeCommand<LedgerDto>("ledger_get", { id }, checkLedger);
