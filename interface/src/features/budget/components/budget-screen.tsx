import { useDeferredValue, useEffect, useLayoutEffect, useState } from "react";

import { MonthNavigator } from "@/components/month-navigator";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { Spinner } from "@/components/ui/spinner";
import { useCategoryGroups } from "@/lib/api/use-categories";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { messageAwareErrorText } from "@/lib/errors";
import { holdDrawing } from "@/lib/reads-settled";
import { useAppState } from "@/stores/app-state";

import { useBudgetMonths } from "@/features/budget/api/use-budget-months";
import { AddGroupPopover } from "@/features/budget/components/add-popovers";
import { BudgetDisplayContext } from "@/features/budget/components/amounts";
import { BudgetGrid } from "@/features/budget/components/budget-grid";
import { OPEN_HIDDEN_MODAL } from "@/features/budget/components/budget-row";
import { HiddenCategoriesDialog } from "@/features/budget/components/hidden-categories-dialog";
import { ScreenHeading } from "@/components/layout/screen-heading";

const openHiddenModal = () => window.dispatchEvent(new Event(OPEN_HIDDEN_MODAL));

export function BudgetScreen() {
  const allGroups = useCategoryGroups(true);
  const shownGroups = useCategoryGroups(false);
  const display = useDisplaySettings();
  const year = useAppState((s) => s.currentYear);
  const month = useAppState((s) => s.currentMonth);
  const monthView = useAppState((s) => s.preferences.budgetMonthView);
  const setCurrentPeriod = useAppState((s) => s.setCurrentPeriod);
  const updatePreference = useAppState((s) => s.updatePreference);
  const [hiddenOpen, setHiddenOpen] = useState(false);

  useEffect(() => {
    const open = () => setHiddenOpen(true);
    window.addEventListener(OPEN_HIDDEN_MODAL, open);
    return () => window.removeEventListener(OPEN_HIDDEN_MODAL, open);
  }, []);

  const groups = allGroups.data ?? EMPTY;
  const budget = useBudgetMonths({
    year,
    month,
    monthView,
    categoryGroups: groups,
    enabled: true,
  });

  // Categories that arrive while the screen is open (a ledger just opened) are first drawn in a
  // background render, apart from the frame that draws the rest of the ledger's window; a
  // success message waits for it.
  const categoriesPending = useDeferredValue(allGroups.isPending);
  const firstDrawingPending = categoriesPending && !allGroups.isPending;
  useLayoutEffect(() => (firstDrawingPending ? holdDrawing() : undefined), [firstDrawingPending]);

  if (categoriesPending) {
    return (
      <div role="status" className="flex flex-col items-center justify-center gap-3 py-24">
        <Spinner size="lg" />
        <p className="text-sm text-slate-400">Loading budget interface...</p>
      </div>
    );
  }

  let body;
  if (allGroups.isError) {
    body = (
      <Card>
        <CardHeader>
          <CardTitle>The budget could not be loaded</CardTitle>
          <CardDescription>
            {messageAwareErrorText(allGroups.error, "The categories could not be read.")}
          </CardDescription>
        </CardHeader>
        <CardContent>
          <Button variant="outline" onClick={() => void allGroups.refetch()}>
            Try again
          </Button>
        </CardContent>
      </Card>
    );
  } else if (groups.length === 0) {
    body = (
      <Card>
        <CardHeader>
          <CardTitle>No categories found</CardTitle>
          <CardDescription>
            Create category groups and categories first to start budgeting
          </CardDescription>
        </CardHeader>
        <CardContent className="flex flex-wrap items-center gap-3">
          <div className="flex items-center gap-1 rounded-md border border-slate-700 py-1 pr-1 pl-3 text-sm">
            Add a category group
            <AddGroupPopover />
          </div>
          <Button variant="outline" onClick={openHiddenModal}>
            Review hidden categories
          </Button>
        </CardContent>
      </Card>
    );
  } else {
    body = (
      <BudgetGrid
        // The shown groups follow every optimistic change of the category reads at once; until
        // they are read, the full list filtered the same way stands in.
        groups={shownGroups.data ?? groups}
        allGroups={groups}
        monthSet={budget.monthSet}
        summaries={budget.budgetSummaries}
        loadingMonths={budget.loadingMonths}
      />
    );
  }

  return (
    <BudgetDisplayContext.Provider value={display}>
      <div className="flex flex-col gap-4">
        <header className="flex flex-wrap items-end justify-between gap-4 pt-4">
          <div>
            <ScreenHeading className="font-display text-3xl">Budget</ScreenHeading>
            <p className="text-sm text-slate-400">Plan your spending and track your progress</p>
          </div>
          {/* A little less space between its controls keeps the navigator on one line in the
              narrowest window. */}
          <div className="[&>div]:gap-1.5">
            <MonthNavigator
              year={year}
              month={month}
              monthView={monthView}
              onChange={(y, m) => setCurrentPeriod(m, y)}
              onViewChange={(view) => updatePreference("budgetMonthView", view)}
              controls={BUDGET_MONTHS_ID}
            />
          </div>
        </header>
        <div id={BUDGET_MONTHS_ID}>{body}</div>
      </div>
      <HiddenCategoriesDialog open={hiddenOpen} onOpenChange={setHiddenOpen} groups={groups} />
    </BudgetDisplayContext.Provider>
  );
}

const EMPTY: never[] = [];
const BUDGET_MONTHS_ID = "budget-months";
