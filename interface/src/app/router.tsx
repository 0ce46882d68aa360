import {
  createRootRoute,
  createRoute,
  createRouter,
  lazyRouteComponent,
  Outlet,
  redirect,
} from "@tanstack/react-router";

import { LedgerShell } from "@/app/layout/ledger-shell";
import { ScreenFocus } from "@/app/layout/screen-focus";
import { AccountRegisterScreen, AllAccountsRegisterScreen } from "@/app/routes/register-page";
import { BudgetScreen } from "@/features/budget/components/budget-screen";
import { LedgerListScreen } from "@/features/ledgers/components/ledger-list-screen";
import { LedgerSettingsScreen } from "@/features/ledgers/components/ledger-settings-screen";
import { prefetchReportRows } from "@/features/reports/api/use-report-rows";
import { AppSettingsScreen } from "@/features/settings/components/app-settings-screen";
import { queryClient } from "@/lib/query-client";

function Root() {
  return (
    <ScreenFocus>
      <Outlet />
    </ScreenFocus>
  );
}

const rootRoute = createRootRoute({ component: Root });

const indexRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/",
  beforeLoad: () => {
    throw redirect({ to: "/budgets", replace: true });
  },
});

const budgetsRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/budgets",
  component: LedgerListScreen,
});

const settingsRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/settings",
  component: AppSettingsScreen,
});

const ledgerShellRoute = createRoute({
  getParentRoute: () => rootRoute,
  id: "ledger-shell",
  component: LedgerShell,
});

const budgetRoute = createRoute({
  getParentRoute: () => ledgerShellRoute,
  path: "/budget",
  component: BudgetScreen,
});

const ledgerSettingsRoute = createRoute({
  getParentRoute: () => ledgerShellRoute,
  path: "/budget/settings",
  component: LedgerSettingsScreen,
});

const reportsRoute = createRoute({
  getParentRoute: () => ledgerShellRoute,
  path: "/reports",
  loader: () => prefetchReportRows(queryClient),
  // The charting library is loaded only when reports are first opened.
  component: lazyRouteComponent(
    () => import("@/features/reports/components/reports-screen"),
    "ReportsScreen",
  ),
});

const allAccountsRoute = createRoute({
  getParentRoute: () => ledgerShellRoute,
  path: "/accounts/all",
  component: AllAccountsRegisterScreen,
});

export const accountRoute = createRoute({
  getParentRoute: () => ledgerShellRoute,
  path: "/accounts/$accountId",
  component: AccountRegisterScreen,
});

const ynabImportRoute = createRoute({
  getParentRoute: () => ledgerShellRoute,
  path: "/import/ynab",
  // Taken once per budget at most: loaded when the wizard is first opened.
  component: lazyRouteComponent(
    () => import("@/features/imports/components/ynab-import-screen"),
    "YnabImportScreen",
  ),
});

export const routeTree = rootRoute.addChildren([
  indexRoute,
  budgetsRoute,
  settingsRoute,
  ledgerShellRoute.addChildren([
    budgetRoute,
    ledgerSettingsRoute,
    reportsRoute,
    allAccountsRoute,
    accountRoute,
    ynabImportRoute,
  ]),
]);

export function createAppRouter() {
  return createRouter({ routeTree });
}

export const router = createAppRouter();

declare module "@tanstack/react-router" {
  interface Register {
    router: typeof router;
  }
}
