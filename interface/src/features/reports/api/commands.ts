import { invokeCommand } from "@/lib/invoke";
import type { ReportRowsDto } from "@/types/api";

// Every row of the ledger in the reports' columns.
export const transactionReportRows = (ledgerId: string) =>
  invokeCommand<ReportRowsDto>("transaction_report_rows", { ledgerId });
