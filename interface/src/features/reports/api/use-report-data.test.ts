import { expect, it, vi } from "vitest";

import {
  failedRead,
  type ReportData,
  type ReportRead,
} from "@/features/reports/api/use-report-data";

const READS: ReportRead[] = ["rows", "accounts", "groups"];

it.each([
  [["rows", "groups"], ["groups"], "groups"],
  [["rows", "groups"], ["groups", "rows"], "rows"],
  [["accounts", "rows"], ["rows", "accounts"], "accounts"],
  [["accounts"], ["rows", "groups"], null],
] as [ReportRead[], ReportRead[], ReportRead | null][])(
  "a report reading %j with %j failed retries %s",
  (needs, failed, retried) => {
    const retries = { rows: vi.fn(), accounts: vi.fn(), groups: vi.fn() };
    const error = (read: ReportRead) =>
      failed.includes(read) ? { code: "storage_error", message: `${read} failed` } : null;
    const data = {
      rowsError: error("rows"),
      accountsError: error("accounts"),
      groupsError: error("groups"),
      retryRows: retries.rows,
      retryAccounts: retries.accounts,
      retryGroups: retries.groups,
    } as unknown as ReportData;

    const failure = failedRead(data, needs);
    failure?.retry();
    expect(failure?.error ?? null).toEqual(retried && error(retried));
    expect(READS.filter((read) => retries[read].mock.calls.length > 0)).toEqual(
      retried ? [retried] : [],
    );
  },
);
