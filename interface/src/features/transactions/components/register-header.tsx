import {
  Banknote,
  CreditCard,
  Gem,
  Handshake,
  Landmark,
  Lock,
  Plus,
  Settings,
  type LucideIcon,
} from "lucide-react";
import type { ReactNode } from "react";

import { Button } from "@/components/ui/button";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { ADD_TRANSACTION_FOCUS_ID, FOCUS_ID } from "@/lib/focus-return";
import { cn } from "@/lib/utils";
import { ScreenHeading } from "@/components/layout/screen-heading";

const TYPE_ICONS: Record<string, LucideIcon> = {
  cash: Banknote,
  credit: CreditCard,
  loan: Handshake,
  tracking: Gem,
};

const TYPE_LABELS: Record<string, string> = {
  cash: "Cash",
  credit: "Credit",
  loan: "Loan",
  tracking: "Tracking",
};

export function accountTypePill(type: string): string {
  return TYPE_LABELS[type] ?? (type ? type.charAt(0).toUpperCase() + type.slice(1) : "");
}

export interface RegisterHeaderProps {
  title: string;
  /** The title is a placeholder until the account is read. */
  titlePending?: boolean;
  accountType?: string;
  /** The pill's text: the account type, or the count of open accounts. */
  pill: string;
  /** A loan account's interest pill or set-up button, beside the type pill. */
  loanInterest?: ReactNode;
  onOpenSettings?: () => void;
  cleared: string;
  uncleared: string;
  balance: string;
  balanceNegative: boolean;
  addDisabledReason?: string;
  addShortcutActive: boolean;
  onAdd: () => void;
  /** The "Import from File" button, between adding and reconciling. */
  importButton?: ReactNode;
  reconcileEnabled: boolean;
  onReconcile: () => void;
}

function Keycap({ children }: { children: ReactNode }) {
  return (
    <kbd className="rounded border border-slate-600 bg-slate-900 px-1 font-mono text-[10px] text-slate-300">
      {children}
    </kbd>
  );
}

// A disabled button takes no pointer events, so its tooltip hangs on a wrapper.
function WithTooltip({
  tip,
  label,
  children,
}: {
  tip: ReactNode;
  /** What the tooltip says to a screen reader, when its look differs (a key cap). */
  label?: string;
  children: ReactNode;
}) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <span className="inline-flex">{children}</span>
      </TooltipTrigger>
      <TooltipContent aria-label={label} className="flex items-center gap-2">
        {tip}
      </TooltipContent>
    </Tooltip>
  );
}

function Figure({ label, value, className }: { label: string; value: string; className?: string }) {
  return (
    <div className="flex flex-col items-end">
      <span className="text-[11px] font-semibold tracking-wide text-slate-400 uppercase">
        {label}
      </span>
      <span className={cn("font-mono text-base text-slate-100 tabular-nums", className)}>
        {value}
      </span>
    </div>
  );
}

export function RegisterHeader({
  title,
  titlePending = false,
  accountType,
  pill,
  loanInterest,
  onOpenSettings,
  cleared,
  uncleared,
  balance,
  balanceNegative,
  addDisabledReason,
  addShortcutActive,
  onAdd,
  importButton,
  reconcileEnabled,
  onReconcile,
}: RegisterHeaderProps) {
  const Icon = accountType ? (TYPE_ICONS[accountType] ?? Landmark) : Landmark;
  return (
    <header className="page-header flex flex-wrap items-center gap-x-6 gap-y-4 px-5 py-4">
      <div className="flex min-w-56 flex-1 items-center gap-4">
        <div
          className={cn(
            "account-icon",
            accountType && accountType !== "cash" && `account-icon-${accountType}`,
          )}
        >
          <Icon aria-hidden className="size-6" />
        </div>
        <div className="min-w-0">
          <div className="flex items-center gap-1">
            <ScreenHeading className="truncate text-2xl" pending={titlePending}>
              {title}
            </ScreenHeading>
            {onOpenSettings && (
              <Tooltip>
                <TooltipTrigger asChild>
                  <Button
                    size="icon"
                    variant="ghost"
                    className="size-8 text-slate-400"
                    aria-label="Account Settings"
                    onClick={onOpenSettings}
                  >
                    <Settings />
                  </Button>
                </TooltipTrigger>
                <TooltipContent>Account Settings</TooltipContent>
              </Tooltip>
            )}
          </div>
          <div className="mt-1 flex flex-wrap items-center gap-2">
            <span className="pill pill-brand">{pill}</span>
            {loanInterest}
          </div>
        </div>
      </div>
      <div aria-label="Balances" role="group" className="flex items-center gap-3">
        <Figure label="Cleared" value={cleared} />
        <span aria-hidden className="pt-4 text-slate-600">
          +
        </span>
        <Figure label="Uncleared" value={uncleared} />
        <span aria-hidden className="pt-4 text-slate-600">
          =
        </span>
        <Figure
          label="Balance"
          value={balance}
          className={balanceNegative ? "text-red-400" : "text-emerald-400"}
        />
      </div>
      <div className="flex items-center gap-2">
        <WithTooltip
          label={
            addDisabledReason ??
            (addShortcutActive ? "Add a new transaction (⌘ N)" : "Add a new transaction")
          }
          tip={
            addDisabledReason ?? (
              <>
                Add a new transaction
                {addShortcutActive && <Keycap>⌘ N</Keycap>}
              </>
            )
          }
        >
          <Button
            size="sm"
            {...{ [FOCUS_ID]: ADD_TRANSACTION_FOCUS_ID }}
            disabledReason={addDisabledReason}
            onClick={onAdd}
          >
            <Plus />
            Add Transaction
          </Button>
        </WithTooltip>
        {importButton}
        <WithTooltip
          tip={
            reconcileEnabled
              ? "Lock cleared transactions (⌘ L)"
              : "Clear transactions before reconciling"
          }
        >
          <Button
            size="sm"
            variant="outline"
            disabledReason={reconcileEnabled ? undefined : "Clear transactions before reconciling"}
            onClick={onReconcile}
          >
            <Lock />
            Reconcile
          </Button>
        </WithTooltip>
      </div>
    </header>
  );
}
