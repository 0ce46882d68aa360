import { memo } from "react";

import { failedRead, type ReportProps } from "@/features/reports/api/use-report-data";
import { ChartFrame } from "@/features/reports/components/chart-frame";
import {
  ReportCard,
  ReportEmpty,
  ReportError,
  ReportHeadline,
  ReportLoading,
} from "@/features/reports/components/report-states";
import { computeCashFlow } from "@/features/reports/lib/cash-flow";
import {
  breakdownTable,
  heatmapTable,
  incomeExpensesTable,
} from "@/features/reports/lib/chart-tables";
import { memoizeRecent } from "@/features/reports/lib/memo";
import {
  SUNBURST_HEIGHT,
  heatmapHeight,
  heatmapOption,
  incomeExpensesOption,
  sunburstOption,
} from "@/features/reports/lib/cash-flow-charts";

// A few months back and forth are computed and laid out once each.
const KEEP = 4;
const cashFlowOf = memoizeRecent(computeCashFlow, KEEP);
const barsOf = memoizeRecent(incomeExpensesOption, KEEP);
const heatmapOf = memoizeRecent(heatmapOption, KEEP);
const breakdownOf = memoizeRecent(sunburstOption, KEEP);
const barsTableOf = memoizeRecent(incomeExpensesTable, KEEP);
const heatTableOf = memoizeRecent(heatmapTable, KEEP);
const breakdownTableOf = memoizeRecent(breakdownTable, KEEP);

export const CashFlowReport = memo(function CashFlowReport({ data, year, month }: ReportProps) {
  const { rows, groups, minorUnit, money } = data;
  const figures = rows && groups ? cashFlowOf(rows, groups, year, month, minorUnit) : null;
  const barsOption = figures && barsOf(figures.months, money);
  const heatOption =
    figures && heatmapOf(figures.months, figures.heatmap, figures.heatmapMax, money);
  const breakdownOption = figures && breakdownOf(figures.breakdown, figures.totalSpending, money);

  const failure = failedRead(data, ["rows", "groups"]);
  if (failure) return <ReportError error={failure.error} onRetry={failure.retry} />;
  if (!figures || !barsOption || !heatOption || !breakdownOption) {
    return <ReportLoading text="Loading cash flow data..." />;
  }
  if (figures.totalIncome === 0 && figures.totalExpenses === 0) {
    return (
      <ReportEmpty
        title="No cash flow data available"
        text="Add income and expenses to see your cash flow analysis."
      />
    );
  }

  const first = figures.months[0]!;
  const last = figures.months[figures.months.length - 1]!;
  const categoryCount = figures.breakdown.reduce((n, g) => n + g.categories.length, 0);
  const refreshing = data.rowsFetching || data.groupsFetching;

  return (
    <div className="flex flex-col gap-4">
      <ReportHeadline
        title="Net Cash Flow"
        amount={figures.netCashFlow}
        parts={[
          { label: "Income", amount: figures.totalIncome },
          { label: "Expenses", amount: -figures.totalExpenses },
        ]}
        money={money}
      >
        <p className="text-xs text-slate-400">{`${first.label} — ${last.label}`}</p>
      </ReportHeadline>

      <ReportCard title="Income vs Expenses">
        <ChartFrame
          option={barsOption}
          label="Income vs Expenses"
          table={barsTableOf(figures.months, money)}
          height={360}
        />
      </ReportCard>

      {figures.heatmap.length > 0 && (
        <ReportCard
          title="Spending Heatmap"
          aside={refreshing && <span className="text-xs text-slate-400">Loading...</span>}
        >
          <ChartFrame
            option={heatOption}
            label="Spending Heatmap"
            table={heatTableOf(figures.months, figures.heatmap, money)}
            height={heatmapHeight(figures.heatmap.length)}
          />
        </ReportCard>
      )}

      {figures.breakdown.length > 0 && (
        <ReportCard
          title="Spending Breakdown"
          description={`${money.count(figures.breakdown.length)} groups, ${money.count(categoryCount)} categories`}
        >
          <ChartFrame
            option={breakdownOption}
            label="Spending Breakdown"
            table={breakdownTableOf(figures.breakdown, figures.totalSpending, money)}
            height={SUNBURST_HEIGHT}
          />
        </ReportCard>
      )}
    </div>
  );
});
