import { useState } from "react";

import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/components/ui/tabs";
import { MonthNavigator } from "@/features/frame/components/month-navigator";

import { useReportData } from "@/features/reports/api/use-report-data";
import { AccountHistoryReport } from "@/features/reports/components/account-history-report";
import { CashFlowReport } from "@/features/reports/components/cash-flow-report";
import { NetWorthReport } from "@/features/reports/components/net-worth-report";

const TABS = [
  { id: "cash-flow", label: "Cash Flow" },
  { id: "net-worth", label: "Net Worth" },
  { id: "account-balances", label: "Account History" },
] as const;

type TabId = (typeof TABS)[number]["id"];

// The tab and the month belong to this visit of the screen only: leaving it forgets both.
export function ReportsScreen() {
  const data = useReportData();
  const [tab, setTab] = useState<TabId>("cash-flow");
  const [period, setPeriod] = useState(() => {
    const now = new Date();
    return { year: now.getFullYear(), month: now.getMonth() + 1 };
  });
  const { year, month } = period;

  return (
    <div className="flex flex-col gap-4 pb-8">
      <header className="flex flex-wrap items-end justify-between gap-4 pt-4">
        <div>
          <h1 className="font-display text-3xl">Reports</h1>
          <p className="text-sm text-slate-400">Insights into your spending and finances</p>
        </div>
        <MonthNavigator
          year={year}
          month={month}
          monthView={1}
          showViewSelector={false}
          onChange={(y, m) => setPeriod({ year: y, month: m })}
        />
      </header>
      <Tabs value={tab} onValueChange={(value) => setTab(value as TabId)} className="gap-4">
        <TabsList aria-label="Reports">
          {TABS.map((t) => (
            <TabsTrigger key={t.id} value={t.id}>
              {t.label}
            </TabsTrigger>
          ))}
        </TabsList>
        <TabsContent value="cash-flow">
          <CashFlowReport data={data} year={year} month={month} />
        </TabsContent>
        <TabsContent value="net-worth">
          <NetWorthReport data={data} year={year} month={month} />
        </TabsContent>
        <TabsContent value="account-balances">
          <AccountHistoryReport data={data} year={year} month={month} />
        </TabsContent>
      </Tabs>
    </div>
  );
}
