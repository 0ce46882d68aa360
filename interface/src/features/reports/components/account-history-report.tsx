import { memo } from "react";

import { failedRead, type ReportProps } from "@/features/reports/api/use-report-data";
import { ChartFrame } from "@/features/reports/components/chart-frame";
import {
  ReportCard,
  ReportEmpty,
  ReportError,
  ReportLoading,
} from "@/features/reports/components/report-states";
import { computeAccountHistory } from "@/features/reports/lib/account-history";
import { accountHistoryOption } from "@/features/reports/lib/account-history-charts";
import { accountHistoryTable } from "@/features/reports/lib/chart-tables";
import { memoizeRecent } from "@/features/reports/lib/memo";

const KEEP = 4;
const historyOf = memoizeRecent(computeAccountHistory, KEEP);
const assetsOf = memoizeRecent(accountHistoryOption, KEEP);
const liabilitiesOf = memoizeRecent(accountHistoryOption, KEEP);
const assetsTableOf = memoizeRecent(accountHistoryTable, KEEP);
const liabilitiesTableOf = memoizeRecent(accountHistoryTable, KEEP);

export const AccountHistoryReport = memo(function AccountHistoryReport({
  data,
  year,
  month,
}: ReportProps) {
  const { rows, accounts, minorUnit, money } = data;
  const history = rows ? historyOf(rows, accounts, year, month, minorUnit) : null;
  const assetsOption =
    history && history.assets.lines.length > 0
      ? assetsOf(history.months, history.assets, "Total Assets", money)
      : null;
  const liabilitiesOption =
    history && history.liabilities.lines.length > 0
      ? liabilitiesOf(history.months, history.liabilities, "Total Liabilities", money)
      : null;

  const failure = failedRead(data, ["accounts", "rows"]);
  if (failure) return <ReportError error={failure.error} onRetry={failure.retry} />;
  if (data.accountsLoading || !history) {
    return <ReportLoading text="Loading account balance history..." />;
  }
  if (accounts.length === 0) {
    return (
      <ReportEmpty
        title="No accounts available"
        text="Add some accounts to track balance history."
      />
    );
  }

  return (
    <div className="flex flex-col gap-4">
      {assetsOption && (
        <ReportCard title="Assets" description="Cash and tracking account balances over 12 months">
          <ChartFrame
            option={assetsOption}
            label="Asset balances"
            table={assetsTableOf(history.months, history.assets, "Total Assets", money)}
            redraw
          />
        </ReportCard>
      )}
      {liabilitiesOption && (
        <ReportCard
          title="Liabilities"
          description="Credit and loan account balances over 12 months"
        >
          <ChartFrame
            option={liabilitiesOption}
            label="Liability balances"
            table={liabilitiesTableOf(
              history.months,
              history.liabilities,
              "Total Liabilities",
              money,
            )}
            redraw
          />
        </ReportCard>
      )}
    </div>
  );
});
