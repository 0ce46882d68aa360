import { Link, useNavigate, useRouterState } from "@tanstack/react-router";
import {
  Calculator,
  ChartColumn,
  Check,
  ChevronDown,
  Landmark,
  type LucideIcon,
} from "lucide-react";
import { useRef, type TransitionEvent } from "react";

import { SIDEBAR_TRANSITION_END, useSidebarCollapse } from "@/components/layout/sidebar-state";
import { Logo } from "@/components/logo";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { CompactAccountRail } from "@/features/accounts/components/compact-account-rail";
import { SidebarAccountList } from "@/features/accounts/components/sidebar-account-list";
import { useLedgers } from "@/features/ledgers/api/use-ledgers";
import { sortByLastUsed } from "@/lib/ordering";
import { cn } from "@/lib/utils";
import { useAppState } from "@/stores/app-state";

const NAV_ITEMS: {
  label: string;
  to: "/budget" | "/reports" | "/accounts/all";
  icon: LucideIcon;
}[] = [
  { label: "Budget", to: "/budget", icon: Calculator },
  { label: "Reports", to: "/reports", icon: ChartColumn },
  { label: "All Accounts", to: "/accounts/all", icon: Landmark },
];

export function Sidebar() {
  const storedCollapsed = useAppState((s) => s.preferences.sidebarCollapsed);
  const updatePreference = useAppState((s) => s.updatePreference);
  const { collapsed, labelsShown, accountsShown, toggle } = useSidebarCollapse(
    storedCollapsed,
    (value) => updatePreference("sidebarCollapsed", value),
  );
  const pathname = useRouterState({ select: (s) => s.location.pathname });

  const onTransitionEnd = (event: TransitionEvent<HTMLElement>) => {
    if (event.target === event.currentTarget && event.propertyName === "width") {
      window.dispatchEvent(new Event(SIDEBAR_TRANSITION_END));
    }
  };

  const toggleLabel = collapsed ? "Expand sidebar" : "Collapse sidebar";

  return (
    <aside
      aria-label="Sidebar"
      onTransitionEnd={onTransitionEnd}
      className={cn(
        "sidebar-bg relative hidden shrink-0 flex-col md:flex",
        "transition-[width] duration-150 ease-[cubic-bezier(0.05,0.7,0.1,1)]",
        collapsed ? "sidebar-collapsed w-16" : "w-72",
      )}
    >
      <div className="p-3">
        <LedgerSwitcher labelsShown={labelsShown} />
      </div>
      <nav aria-label="Main" className="flex flex-col gap-1 px-3">
        {NAV_ITEMS.map((item) => {
          const active =
            pathname === item.to ||
            (item.to === "/accounts/all" && pathname.startsWith("/accounts/"));
          const link = (
            <Link
              to={item.to}
              aria-current={active ? "page" : undefined}
              aria-label={collapsed ? item.label : undefined}
              className={cn(
                "sidebar-item flex h-10 items-center gap-3 px-3",
                active && "sidebar-item-active",
              )}
            >
              <item.icon className="size-4 shrink-0" aria-hidden />
              {labelsShown && (
                <span className="truncate transition-opacity duration-150">{item.label}</span>
              )}
            </Link>
          );
          return collapsed ? (
            <Tooltip key={item.to} delayDuration={300}>
              <TooltipTrigger asChild>{link}</TooltipTrigger>
              <TooltipContent side="right">{item.label}</TooltipContent>
            </Tooltip>
          ) : (
            <div key={item.to}>{link}</div>
          );
        })}
      </nav>
      <div className="mt-3 min-h-0 flex-1 overflow-y-auto px-3 pb-3">
        {collapsed ? (
          <CompactAccountRail />
        ) : (
          accountsShown && (
            <>
              <hr className="mb-3 border-slate-800" />
              <SidebarAccountList />
            </>
          )
        )}
      </div>
      <Tooltip delayDuration={300}>
        <TooltipTrigger asChild>
          <button
            type="button"
            onClick={toggle}
            aria-label={toggleLabel}
            aria-expanded={!collapsed}
            className="absolute top-1/2 -right-1.5 z-10 h-12 w-3 -translate-y-1/2 cursor-pointer rounded-full border border-slate-700 bg-slate-800 hover:bg-purple-800 focus-visible:outline-2 focus-visible:outline-purple-600"
          />
        </TooltipTrigger>
        <TooltipContent side="right">{toggleLabel}</TooltipContent>
      </Tooltip>
    </aside>
  );
}

function LedgerSwitcher({ labelsShown }: { labelsShown: boolean }) {
  const { ledgers } = useLedgers();
  const activeLedgerId = useAppState((s) => s.activeLedgerId);
  const ledgerLastUsedAt = useAppState((s) => s.ledgerLastUsedAt);
  const setActiveLedger = useAppState((s) => s.setActiveLedger);
  const navigate = useNavigate();
  const active = ledgers.find((l) => l.id === activeLedgerId);
  const others = sortByLastUsed(
    ledgers.filter((l) => l.id !== activeLedgerId),
    ledgerLastUsedAt,
  );
  const name = active?.name || "Quillmarsh";
  // Every item leads to another screen, whose heading takes the focus: the menu must not hand
  // it back to its button afterwards.
  const leaving = useRef(false);
  const go = (to: "/budget" | "/budget/settings" | "/budgets" | "/settings") => {
    leaving.current = true;
    void navigate({ to });
  };

  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <button
          type="button"
          aria-label={`Switch budget: ${name}`}
          className="flex w-full cursor-pointer items-center gap-3 rounded-lg p-1 text-left hover:bg-slate-900"
        >
          <Logo size="sm" />
          {labelsShown && (
            <>
              <span className="min-w-0 flex-1 truncate font-display text-base font-semibold text-slate-50">
                {name}
              </span>
              <ChevronDown className="size-4 shrink-0 text-slate-400" aria-hidden />
            </>
          )}
        </button>
      </DropdownMenuTrigger>
      <DropdownMenuContent
        align="end"
        side="bottom"
        className="w-64"
        onCloseAutoFocus={(event) => {
          if (leaving.current) event.preventDefault();
          leaving.current = false;
        }}
      >
        {active && (
          <DropdownMenuItem onSelect={() => go("/budget")}>
            <Check className="size-4 text-purple-400" aria-hidden />
            <span className="truncate">{active.name}</span>
          </DropdownMenuItem>
        )}
        {others.map((ledger) => (
          <DropdownMenuItem
            key={ledger.id}
            onSelect={() => {
              setActiveLedger(ledger.id);
              go("/budget");
            }}
          >
            <span className="size-4" aria-hidden />
            <span className="truncate">{ledger.name}</span>
          </DropdownMenuItem>
        ))}
        <DropdownMenuSeparator />
        {active && (
          <DropdownMenuItem onSelect={() => go("/budget/settings")}>
            Budget Settings
          </DropdownMenuItem>
        )}
        <DropdownMenuItem onSelect={() => go("/budgets")}>Manage Budgets</DropdownMenuItem>
        <DropdownMenuSeparator />
        <DropdownMenuItem onSelect={() => go("/settings")}>App Settings</DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
