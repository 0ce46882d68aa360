import { ArrowDownRight, ArrowUpRight } from "lucide-react";
import { memo, useMemo, useState } from "react";

import { cn } from "@/lib/utils";

import { failedRead, type ReportProps } from "@/features/reports/api/use-report-data";
import { ChartFrame } from "@/features/reports/components/chart-frame";
import {
  Figure,
  ReportCard,
  ReportEmpty,
  ReportError,
  ReportHeadline,
  ReportLoading,
} from "@/features/reports/components/report-states";
import { donutTable, netWorthTable } from "@/features/reports/lib/chart-tables";
import { memoizeRecent } from "@/features/reports/lib/memo";
import type { Money } from "@/features/reports/lib/money";
import {
  currentTotals,
  netWorthAccounts,
  netWorthHistory,
  netWorthTrend,
  type NetWorthAccount,
} from "@/features/reports/lib/net-worth";
import {
  DONUT_HEIGHT,
  NET_WORTH_RANGES,
  donutOption,
  donutSlices,
  netWorthOption,
} from "@/features/reports/lib/net-worth-charts";

const historyOf = memoizeRecent(netWorthHistory, 4);

export const NetWorthReport = memo(function NetWorthReport({ data, year, month }: ReportProps) {
  const { rows, accounts, minorUnit, money } = data;
  const [points, setPoints] = useState<number>(12);

  const totals = useMemo(() => currentTotals(accounts, minorUnit), [accounts, minorUnit]);
  const [assetAccounts, liabilityAccounts] = useMemo(() => {
    const list = netWorthAccounts(accounts, minorUnit);
    return [list.filter((a) => a.isAsset), list.filter((a) => !a.isAsset)];
  }, [accounts, minorUnit]);
  const history = rows ? historyOf(rows, accounts, year, month, minorUnit) : null;
  const trend = useMemo(() => (history ? netWorthTrend(history) : null), [history]);
  const [historyOption, historyTable] = useMemo(() => {
    if (!history) return [null, null];
    const shown = history.slice(-points);
    return [netWorthOption(shown, money), netWorthTable(shown, money)];
  }, [history, points, money]);

  const failure = failedRead(data, ["accounts"]);
  if (failure) return <ReportError error={failure.error} onRetry={failure.retry} />;
  if (data.accountsLoading) return <ReportLoading text="Loading net worth data..." />;
  if (accounts.length === 0) {
    return (
      <ReportEmpty
        title="No account data available"
        text="Add some accounts to see your net worth breakdown."
      />
    );
  }

  const header = history?.[history.length - 1] ?? totals;

  return (
    <div className="flex flex-col gap-4">
      <ReportHeadline
        title="Net Worth"
        amount={header.netWorth}
        parts={[
          { label: "Assets", amount: header.assets },
          { label: "Liabilities", amount: -header.liabilities },
        ]}
        money={money}
        bodyClassName="flex flex-col gap-1"
      >
        {trend ? (
          <div className="flex flex-wrap gap-x-4 gap-y-1 text-xs text-slate-400">
            <TrendLine change={trend.vsLastMonth} label="vs last month" money={money} />
            {trend.vsLastYear && (
              <TrendLine
                change={trend.vsLastYear.change}
                percent={trend.vsLastYear.percent}
                label="vs last year"
                money={money}
              />
            )}
          </div>
        ) : (
          <p className="text-xs text-slate-400">Not enough history for trend data</p>
        )}
      </ReportHeadline>

      <ReportCard
        title="Net Worth Over Time"
        aside={
          <div role="group" aria-label="Range" className="flex gap-1">
            {NET_WORTH_RANGES.map((range) => (
              <button
                key={range.label}
                type="button"
                aria-pressed={points === range.points}
                onClick={() => setPoints(range.points)}
                className={cn(
                  "h-7 cursor-pointer rounded-md px-2.5 text-xs font-medium text-slate-400 hover:text-slate-100",
                  points === range.points && "bg-purple-600 text-white hover:text-white",
                )}
              >
                {range.label}
              </button>
            ))}
          </div>
        }
      >
        {historyOption && historyTable ? (
          <ChartFrame option={historyOption} label="Net Worth Over Time" table={historyTable} />
        ) : (
          <ReportLoading text="Loading history..." />
        )}
      </ReportCard>

      <div className="grid gap-4 md:grid-cols-2">
        <Donut
          title="Assets"
          description="Cash & tracking accounts."
          accounts={assetAccounts}
          figure={totals.assets}
          money={money}
        />
        <Donut
          title="Liabilities"
          description="Credit cards & loans."
          accounts={liabilityAccounts}
          figure={-totals.liabilities}
          money={money}
        />
      </div>
    </div>
  );
});

function TrendLine({
  change,
  percent,
  label,
  money,
}: {
  change: number;
  percent?: number;
  label: string;
  money: Money;
}) {
  const up = change >= 0;
  const Arrow = up ? ArrowUpRight : ArrowDownRight;
  const sign = up ? "+" : "";
  return (
    <span className="inline-flex items-center gap-1">
      <Arrow aria-hidden className={cn("size-3.5", up ? "text-emerald-400" : "text-rose-400")} />
      <span className={cn("font-mono tabular-nums", up ? "text-emerald-400" : "text-rose-400")}>
        {`${sign}${money.full(change)}`}
        {percent !== undefined && ` (${sign}${money.percent(percent, 1)})`}
      </span>
      <span>{label}</span>
    </span>
  );
}

function Donut({
  title,
  description,
  accounts,
  figure,
  money,
}: {
  title: "Assets" | "Liabilities";
  description: string;
  accounts: NetWorthAccount[];
  figure: number;
  money: Money;
}) {
  const kind = title === "Assets" ? "assets" : "liabilities";
  const chart = useMemo(() => {
    if (accounts.length === 0) return null;
    const slices = donutSlices(accounts);
    return { option: donutOption(slices, kind, money), table: donutTable(slices, money) };
  }, [accounts, kind, money]);
  return (
    <ReportCard title={title} description={description}>
      {chart ? (
        <div className="relative isolate">
          <ChartFrame
            option={chart.option}
            label={`${title} by account`}
            table={chart.table}
            height={DONUT_HEIGHT}
          />
          {/* A box over the top 88 % of the frame, so its middle is the donut's centre at 44 %.
              The web view leaves part of a transformed box over a chart's canvas undrawn, so
              nothing here is moved by a transform. */}
          <div className="pointer-events-none absolute inset-x-0 top-0 z-10 flex h-[88%] flex-col items-center justify-center">
            <Figure text={money.full(figure)} amount={figure} className="text-lg font-semibold" />
            <span className="text-xs text-slate-400">{title}</span>
          </div>
        </div>
      ) : (
        <p className="py-10 text-center text-sm text-slate-400">No accounts of this kind</p>
      )}
    </ReportCard>
  );
}
