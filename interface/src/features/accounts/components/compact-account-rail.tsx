import { useNavigate, useRouterState } from "@tanstack/react-router";
import { Banknote, CreditCard, Gem, Handshake, type LucideIcon } from "lucide-react";

import { AmountDisplay } from "@/components/amount-display";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { groupOpenAccounts, type AccountGroup } from "@/features/accounts/lib/grouping";
import { selectedAccountFromPath } from "@/features/accounts/lib/selected-account";
import { useRailHover } from "@/features/accounts/lib/use-rail-hover";
import { useAccounts } from "@/lib/api/use-accounts";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { cn } from "@/lib/utils";
import type { AccountType } from "@/types/api";

const TYPE_ICONS: Record<AccountType, LucideIcon> = {
  cash: Banknote,
  credit: CreditCard,
  loan: Handshake,
  tracking: Gem,
};

// The rail has no snapshot: its totals are the records' own balances.
const RECORD_BALANCES = new Map<string, number>();

export function CompactAccountRail() {
  const { openAccounts } = useAccounts();
  const { minorUnit } = useDisplaySettings();
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  const navigate = useNavigate();
  const hover = useRailHover();

  const selected = selectedAccountFromPath(pathname, undefined);
  const groups = groupOpenAccounts(openAccounts, RECORD_BALANCES, minorUnit);
  if (groups.length === 0) return null;

  return (
    <nav aria-label="Accounts" className="flex flex-col items-center gap-1">
      {groups.map((group) => {
        const Icon = TYPE_ICONS[group.type];
        const open = hover.openType === group.type;
        const holdsSelected = group.accounts.some((a) => a.account.id === selected);
        return (
          <Popover
            key={group.type}
            open={open}
            onOpenChange={(next) => {
              if (next) hover.set(group.type);
              else if (hover.openType === group.type) hover.set(null);
            }}
          >
            <PopoverTrigger asChild>
              <button
                type="button"
                aria-label={`${group.label} accounts`}
                onPointerEnter={() => hover.enter(group.type)}
                onPointerLeave={hover.leave}
                className={cn(
                  "sidebar-item flex size-10 cursor-pointer items-center justify-center p-0",
                  holdsSelected && "sidebar-item-active",
                  open && !holdsSelected && "bg-slate-900 text-slate-100",
                )}
              >
                <Icon className="size-4" aria-hidden />
              </button>
            </PopoverTrigger>
            <PopoverContent
              side="right"
              align="start"
              sideOffset={18}
              className="w-64 p-0"
              onOpenAutoFocus={(event) => event.preventDefault()}
              onCloseAutoFocus={(event) => event.preventDefault()}
              onPointerEnter={() => hover.enter(group.type)}
              onPointerLeave={hover.leave}
            >
              <RailPopover
                group={group}
                selected={selected}
                onChoose={(accountId) => {
                  hover.set(null);
                  void navigate({ to: "/accounts/$accountId", params: { accountId } });
                }}
              />
            </PopoverContent>
          </Popover>
        );
      })}
    </nav>
  );
}

function RailPopover({
  group,
  selected,
  onChoose,
}: {
  group: AccountGroup;
  selected: string | undefined;
  onChoose: (accountId: string) => void;
}) {
  return (
    <div className="grid">
      <div className="flex items-center justify-between gap-3 border-b border-slate-800 px-3 py-2">
        <span className="text-xs font-semibold tracking-wide text-slate-400">
          {group.label.toUpperCase()}
        </span>
        <AmountDisplay amount={group.total} className="text-xs" />
      </div>
      <ul className="grid max-h-80 gap-0.5 overflow-y-auto p-1">
        {group.accounts.map(({ account, balance }) => {
          const isSelected = account.id === selected;
          return (
            <li key={account.id}>
              <button
                type="button"
                aria-current={isSelected ? "page" : undefined}
                onClick={() => onChoose(account.id)}
                className={cn(
                  "sidebar-item flex w-full cursor-pointer items-center gap-2 px-2 py-1.5 text-left",
                  isSelected && "sidebar-active-fill",
                )}
              >
                <span className="min-w-0 flex-1 truncate">{account.name}</span>
                <AmountDisplay amount={balance} className="shrink-0 text-xs" />
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
