import { memo } from "react";

import { Skeleton } from "@/components/ui/skeleton";
import { formatCurrency } from "@/lib/format";
import { stepMonth } from "@/lib/dates";

import { PlainAmount, SignedAmount, useBudgetDisplay } from "@/features/budget/components/amounts";
import { MonthAssignmentMenu } from "@/features/budget/components/month-assignment-menu";
import type { BudgetMonth } from "@/features/budget/lib/month-data";
import { monthTitle, shortMonthName } from "@/features/budget/lib/months";

export interface MonthSummaryHeaderProps {
  summary: BudgetMonth;
  loading: boolean;
}

export const MonthSummaryHeader = memo(function MonthSummaryHeader({
  summary,
  loading,
}: MonthSummaryHeaderProps) {
  const settings = useBudgetDisplay();
  const { year, month } = summary;
  const previous = shortMonthName(stepMonth(year, month, -1).month);
  const current = shortMonthName(month);
  const stats = summary.summary_stats;
  const money = (amount: number) =>
    formatCurrency(amount, settings.currency, settings.numberFormat, settings.minorUnit);

  const lines: [string, string, number][] = [
    ["Not Budgeted", `Not Budgeted in ${previous}`, stats?.not_budgeted_last_month ?? 0],
    ["Overspent", `Overspent in ${previous}`, stats?.overspent_last_month ?? 0],
    ["Income", `Income for ${current}`, stats?.income_this_month ?? 0],
    ["Budgeted", `Budgeted in ${current}`, stats?.total_budgeted ?? 0],
  ];

  return (
    <div
      className="flex h-full flex-col gap-3 px-3 py-3 group-data-[narrow]/budget:px-1"
      aria-busy={loading || undefined}
    >
      <div className="flex items-center justify-center gap-2">
        <h2 className="text-sm font-semibold tracking-wider text-slate-200">
          {monthTitle(year, month)}
        </h2>
        <MonthAssignmentMenu year={year} month={month} />
      </div>
      <div className="@container flex flex-col items-center gap-0.5 rounded-md bg-slate-950/60 px-2 py-2">
        {loading ? (
          <Skeleton className="h-7 w-28" />
        ) : (
          <SignedAmount
            amount={stats ? summary.available_to_budget : 0}
            showSymbol
            className="text-xl font-semibold"
            fit="whole"
          />
        )}
        <span className="text-xs text-slate-400">Available to Budget</span>
      </div>
      <dl className="grid grid-cols-[1fr_auto] gap-x-2 gap-y-0.5 text-xs">
        {lines.map(([short, label, amount]) =>
          loading ? (
            <div key={short} className="col-span-2 flex items-center justify-between gap-2">
              <dt className="text-slate-400">{short}</dt>
              <dd>
                <Skeleton className="h-3 w-16" />
              </dd>
            </div>
          ) : (
            <div key={short} className="col-span-2 flex flex-wrap items-center gap-x-2">
              <dt className="text-slate-400">{label}:</dt>
              <dd className="ml-auto font-mono whitespace-nowrap text-slate-200 tabular-nums">
                {money(amount)}
              </dd>
            </div>
          ),
        )}
      </dl>
      {/* At the bottom, so that the totals of every month line up whatever wraps above them.
          Three captioned columns over the cell's three; a month too narrow for three figures in
          a row (data-narrow) lists them one under another, each figure fitting what its caption
          leaves. */}
      <div className="mt-auto grid grid-cols-3 gap-1 border-t border-slate-800 pt-2 text-right text-xs group-data-[narrow]/budget:grid-cols-1 group-data-[narrow]/budget:gap-0">
        {(
          [
            ["Budgeted", <PlainAmount key="b" amount={summary.total_budgeted} fit="whole" />],
            ["Outflows", <PlainAmount key="o" amount={summary.total_outflows} fit="whole" />],
            ["Balance", <SignedAmount key="a" amount={summary.total_balance} fit="whole" />],
          ] as const
        ).map(([caption, amount]) => (
          <div
            key={caption}
            className="flex flex-col group-data-[narrow]/budget:flex-row group-data-[narrow]/budget:items-baseline group-data-[narrow]/budget:gap-2"
          >
            <span className="text-[11px] tracking-wide text-slate-400">{caption}</span>
            <div className="@container min-w-0 flex-1">
              {loading ? <Skeleton className="ml-auto h-3.5 w-12" /> : amount}
            </div>
          </div>
        ))}
      </div>
    </div>
  );
});
