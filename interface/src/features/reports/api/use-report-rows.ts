import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect } from "react";

import { transactionReportRows } from "@/features/reports/api/commands";
import { transactionKeys } from "@/lib/query-keys";
import type { RegisterRowsData } from "@/lib/register/register-rows";
import { useActiveLedgerId, useAppState } from "@/stores/app-state";

import {
  decodeReportRows,
  reportRowsOf,
  type ReportRows,
} from "@/features/reports/lib/report-rows";

// The ledger's rows from the all-accounts register's list when the cache holds it up to date
// (a write marks it stale, and this read with it), else read in the reports' own columns:
// a few megabytes for a ten-year ledger instead of the register's records.
export async function readReportRows(client: QueryClient, ledgerId: string): Promise<ReportRows> {
  const whole = client.getQueryState<RegisterRowsData>(transactionKeys.ledger(ledgerId));
  if (whole?.data && whole.status === "success" && !whole.isInvalidated) {
    return reportRowsOf(whole.data.rows);
  }
  return decodeReportRows(await transactionReportRows(ledgerId));
}

function reportRowsQuery(ledgerId: string) {
  return {
    queryKey: transactionKeys.reportRows(ledgerId),
    queryFn: ({ client }: { client: QueryClient }) => readReportRows(client, ledgerId),
    // Typed columns: nothing to share with the list before.
    structuralSharing: false,
  };
}

// The rows are the reports screen's alone: leaving it gives them back, so that the page does not
// carry every row of the ledger through the rest of the session (and through every collection
// of its memory); the screen opened again reads them afresh.
export function useReportRows() {
  const ledgerId = useActiveLedgerId();
  const client = useQueryClient();
  useEffect(
    () => () =>
      client.removeQueries({ queryKey: transactionKeys.reportRows(ledgerId), exact: true }),
    [client, ledgerId],
  );
  return useQuery(reportRowsQuery(ledgerId));
}

// Starts the read of the open ledger's rows, for a screen whose code is still loading: the core
// reads while the page loads the charts. A failure is left to the screen's own read.
export function prefetchReportRows(client: QueryClient): void {
  const ledgerId = useAppState.getState().activeLedgerId;
  if (ledgerId !== null) void client.prefetchQuery(reportRowsQuery(ledgerId));
}
