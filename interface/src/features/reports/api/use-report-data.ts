import { useMemo } from "react";

import { useAccounts } from "@/lib/api/use-accounts";
import { useCategoryGroups } from "@/lib/api/use-categories";
import { useDisplaySettings } from "@/lib/api/use-display-settings";

import { useReportRows } from "@/features/reports/api/use-report-rows";
import type { ReportAccount, ReportGroup } from "@/features/reports/lib/inputs";
import { moneyFormat } from "@/features/reports/lib/money";

// Every row of the ledger (taken from the all-accounts register's list when the cache holds it),
// the open accounts and the visible category groups; the reports compute everything else.
export function useReportData() {
  const rows = useReportRows();
  const accounts = useAccounts();
  const groups = useCategoryGroups(false);
  const { currency, numberFormat, minorUnit } = useDisplaySettings();
  const money = useMemo(
    () => moneyFormat(currency, numberFormat, minorUnit),
    [currency, numberFormat, minorUnit],
  );
  const openAccounts: ReportAccount[] = accounts.openAccounts;
  // One object per change of what the reports read, so a report that did not change is not
  // drawn again when another is chosen.
  const { refetch: refetchRows } = rows;
  const { refetch: refetchAccounts } = accounts;
  const { refetch: refetchGroups } = groups;
  const rowsError = rows.isError ? rows.error : null;
  const groupsError = groups.isError ? groups.error : null;
  return useMemo(
    () => ({
      rows: rows.data,
      rowsLoading: rows.isPending,
      rowsFetching: rows.isFetching,
      rowsError,
      retryRows: () => void refetchRows(),
      accounts: openAccounts,
      accountsLoading: accounts.isLoading,
      accountsError: accounts.error,
      retryAccounts: () => void refetchAccounts(),
      groups: groups.data as readonly ReportGroup[] | undefined,
      groupsLoading: groups.isPending,
      groupsFetching: groups.isFetching,
      groupsError,
      retryGroups: () => void refetchGroups(),
      minorUnit,
      money,
    }),
    [
      rows.data,
      rows.isPending,
      rows.isFetching,
      rowsError,
      refetchRows,
      openAccounts,
      accounts.isLoading,
      accounts.error,
      refetchAccounts,
      groups.data,
      groups.isPending,
      groups.isFetching,
      groupsError,
      refetchGroups,
      minorUnit,
      money,
    ],
  );
}

export type ReportData = ReturnType<typeof useReportData>;

// What every report is drawn from: the data and the selected month, the last of its window.
export interface ReportProps {
  data: ReportData;
  year: number;
  month: number;
}

export type ReportRead = "rows" | "accounts" | "groups";

export interface ReportFailure {
  error: unknown;
  /** Reads again what failed, and only that. */
  retry: () => void;
}

const READS: Record<ReportRead, (data: ReportData) => ReportFailure> = {
  rows: (data) => ({ error: data.rowsError, retry: data.retryRows }),
  accounts: (data) => ({ error: data.accountsError, retry: data.retryAccounts }),
  groups: (data) => ({ error: data.groupsError, retry: data.retryGroups }),
};

// The first of `reads` (the ones a report needs, in the order it names them) that failed.
export function failedRead(data: ReportData, reads: readonly ReportRead[]): ReportFailure | null {
  for (const read of reads) {
    const failure = READS[read](data);
    if (failure.error) return failure;
  }
  return null;
}
