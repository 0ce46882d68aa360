import { memo, useState, type ReactNode } from "react";

import { MonthNavigator } from "@/components/month-navigator";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/components/ui/tabs";

import { useReportData } from "@/features/reports/api/use-report-data";
import { AccountHistoryReport } from "@/features/reports/components/account-history-report";
import { CashFlowReport } from "@/features/reports/components/cash-flow-report";
import { NetWorthReport } from "@/features/reports/components/net-worth-report";
import { ScreenHeading } from "@/components/layout/screen-heading";

const TABS = [
  { id: "cash-flow", label: "Cash Flow", Report: CashFlowReport },
  { id: "net-worth", label: "Net Worth", Report: NetWorthReport },
  { id: "account-balances", label: "Account History", Report: AccountHistoryReport },
] as const;

type TabId = (typeof TABS)[number]["id"];

// A report that was shown once stays drawn while another is chosen, and is not brought up to
// date until it is shown again: choosing it again then shows its charts as they were, or
// updates them in place when the month or the data moved meanwhile.
const WhileShown = memo(
  function WhileShown({ children }: { shown: boolean; children: ReactNode }) {
    return children;
  },
  (_, next) => !next.shown,
);

// The tab and the month belong to this visit of the screen only: leaving it forgets both.
export function ReportsScreen() {
  const data = useReportData();
  const [tab, setTab] = useState<TabId>("cash-flow");
  // The reports chosen so far; the others are not computed until they are.
  const [opened, setOpened] = useState<readonly TabId[]>(["cash-flow"]);
  const [period, setPeriod] = useState(() => {
    const now = new Date();
    return { year: now.getFullYear(), month: now.getMonth() + 1 };
  });
  const { year, month } = period;

  const choose = (value: string) => {
    const id = value as TabId;
    setTab(id);
    setOpened((list) => (list.includes(id) ? list : [...list, id]));
  };

  return (
    <div className="flex flex-col gap-4 pb-8">
      <header className="flex flex-wrap items-end justify-between gap-4 pt-4">
        <div>
          <ScreenHeading className="font-display text-3xl">Reports</ScreenHeading>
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
      <Tabs value={tab} onValueChange={choose} className="gap-4">
        <TabsList aria-label="Reports">
          {TABS.map((t) => (
            <TabsTrigger key={t.id} value={t.id}>
              {t.label}
            </TabsTrigger>
          ))}
        </TabsList>
        {TABS.map(({ id, Report }) => {
          const kept = opened.includes(id);
          return (
            <TabsContent key={id} value={id} forceMount={kept || undefined} hidden={tab !== id}>
              {kept && (
                <WhileShown shown={tab === id}>
                  <Report data={data} year={year} month={month} />
                </WhileShown>
              )}
            </TabsContent>
          );
        })}
      </Tabs>
    </div>
  );
}
