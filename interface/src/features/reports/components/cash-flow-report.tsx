import { memo } from "react";

import { cn } from "@/lib/utils";

import type { ReportData } from "@/features/reports/api/use-report-data";
import { ChartFrame } from "@/features/reports/components/chart-frame";
import {
  Figure,
  ReportCard,
  ReportEmpty,
  ReportError,
  ReportLoading,
} from "@/features/reports/components/report-states";
import { computeCashFlow } from "@/features/reports/lib/cash-flow";
import { memoizeLast } from "@/features/reports/lib/memo";
import {
  SUNBURST_HEIGHT,
  heatmapHeight,
  heatmapOption,
  incomeExpensesOption,
  sunburstOption,
} from "@/features/reports/lib/cash-flow-charts";

const cashFlowOf = memoizeLast(computeCashFlow);
const barsOf = memoizeLast(incomeExpensesOption);
const heatmapOf = memoizeLast(heatmapOption);
const breakdownOf = memoizeLast(sunburstOption);

export const CashFlowReport = memo(function CashFlowReport({
  data,
  year,
  month,
}: {
  data: ReportData;
  year: number;
  month: number;
}) {
  const { rows, groups, minorUnit, money } = data;
  const figures = rows && groups ? cashFlowOf(rows, groups, year, month, minorUnit) : null;
  const barsOption = figures && barsOf(figures.months, money);
  const heatOption =
    figures && heatmapOf(figures.months, figures.heatmap, figures.heatmapMax, money);
  const breakdownOption = figures && breakdownOf(figures.breakdown, figures.totalSpending, money);

  const error = data.rowsError ?? data.groupsError;
  if (error) {
    return (
      <ReportError
        error={error}
        onRetry={() => (data.rowsError ? data.retryRows() : data.retryGroups())}
      />
    );
  }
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
  const positive = figures.netCashFlow >= 0;
  const categoryCount = figures.breakdown.reduce((n, g) => n + g.categories.length, 0);
  const refreshing = data.rowsFetching || data.groupsFetching;

  return (
    <div className="flex flex-col gap-4">
      <section
        aria-label="Net Cash Flow"
        className={cn(
          "flex flex-wrap items-center justify-between gap-4 rounded-lg border p-5",
          positive ? "border-emerald-900 bg-emerald-950/40" : "border-rose-900 bg-rose-950/40",
        )}
      >
        <div>
          <h2 className="text-sm font-medium text-slate-300">Net Cash Flow</h2>
          <Figure
            text={money.full(figures.netCashFlow)}
            amount={figures.netCashFlow}
            className="text-3xl font-semibold"
          />
          <p className="text-xs text-slate-400">{`${first.label} — ${last.label}`}</p>
        </div>
        <dl className="flex gap-6 text-right">
          <div>
            <dt className="text-xs text-slate-400">Income</dt>
            <dd>
              <Figure text={money.full(figures.totalIncome)} amount={figures.totalIncome} />
            </dd>
          </div>
          <div>
            <dt className="text-xs text-slate-400">Expenses</dt>
            <dd>
              <Figure text={money.full(-figures.totalExpenses)} amount={-figures.totalExpenses} />
            </dd>
          </div>
        </dl>
      </section>

      <ReportCard title="Income vs Expenses">
        <ChartFrame option={barsOption} label="Income vs Expenses" height={360} />
      </ReportCard>

      {figures.heatmap.length > 0 && (
        <ReportCard
          title="Spending Heatmap"
          aside={refreshing && <span className="text-xs text-slate-400">Loading...</span>}
        >
          <ChartFrame
            option={heatOption}
            label="Spending Heatmap"
            height={heatmapHeight(figures.heatmap.length)}
          />
        </ReportCard>
      )}

      {figures.breakdown.length > 0 && (
        <ReportCard
          title="Spending Breakdown"
          description={`${figures.breakdown.length} groups, ${categoryCount} categories`}
        >
          <ChartFrame
            option={breakdownOption}
            label="Spending Breakdown"
            height={SUNBURST_HEIGHT}
          />
        </ReportCard>
      )}
    </div>
  );
});
