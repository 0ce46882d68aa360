import { useNavigate, useRouter, useRouterState } from "@tanstack/react-router";
import {
  ChevronDown,
  ChevronRight,
  EllipsisVertical,
  Lock,
  LockOpen,
  Pencil,
  Plus,
  Trash,
} from "lucide-react";
import { useState } from "react";

import { AmountDisplay } from "@/components/amount-display";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { Spinner } from "@/components/ui/spinner";
import { AccountDialog } from "@/features/accounts/components/account-dialog";
import { CloseReopenAccountDialog } from "@/features/accounts/components/close-reopen-account-dialog";
import { DeleteAccountDialog } from "@/features/accounts/components/delete-account-dialog";
import {
  groupOpenAccounts,
  sortClosedAccounts,
  type SidebarAccount,
} from "@/features/accounts/lib/grouping";
import { selectedAccountFromPath } from "@/features/accounts/lib/selected-account";
import {
  readClosedExpanded,
  readCollapsedGroups,
  writeClosedExpanded,
  writeCollapsedGroups,
  type CollapsedGroups,
} from "@/features/accounts/lib/sidebar-storage";
import { useBalanceSnapshot } from "@/features/accounts/lib/use-balance-snapshot";
import { useAccounts, type AccountWithBalance } from "@/lib/api/use-accounts";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { messageAwareErrorText } from "@/lib/errors";
import { FOCUS_ID } from "@/lib/focus-return";
import { formatDecimal } from "@/lib/format";
import { cn } from "@/lib/utils";
import type { AccountType } from "@/types/api";

export interface SidebarAccountListProps {
  /** The highlighted account when the route names none. */
  selectedAccountId?: string;
  onSelect?: (accountId: string) => void;
}

type OpenDialog =
  | { kind: "create" }
  | { kind: "edit" | "close-reopen" | "delete"; account: AccountWithBalance }
  | null;

export function SidebarAccountList({ selectedAccountId, onSelect }: SidebarAccountListProps) {
  const { openAccounts, closedAccounts, isLoading, error, refetch } = useAccounts();
  const { minorUnit, numberFormat } = useDisplaySettings();
  const snapshot = useBalanceSnapshot(openAccounts);
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  const router = useRouter();
  const navigate = useNavigate();
  const selected = selectedAccountFromPath(pathname, selectedAccountId);

  const [collapsed, setCollapsed] = useState<CollapsedGroups>(readCollapsedGroups);
  const [closedExpanded, setClosedExpanded] = useState(readClosedExpanded);
  const [dialog, setDialog] = useState<OpenDialog>(null);

  const groups = groupOpenAccounts(openAccounts, snapshot, minorUnit);
  const closed = sortClosedAccounts(closedAccounts);

  const toggleGroup = (type: AccountType) => {
    const next: CollapsedGroups = { ...collapsed };
    if (next[type]) delete next[type];
    else next[type] = true;
    setCollapsed(next);
    writeCollapsedGroups(next);
  };

  const toggleClosed = () => {
    setClosedExpanded(!closedExpanded);
    writeClosedExpanded(!closedExpanded);
  };

  const openRegister = (accountId: string) => {
    void navigate({ to: "/accounts/$accountId", params: { accountId } });
    onSelect?.(accountId);
  };

  const afterDeletion = (accountId: string) => {
    const shown = selectedAccountFromPath(router.state.location.pathname, undefined);
    if (shown === accountId) void navigate({ to: "/accounts/all" });
  };

  const rowActions = {
    onOpen: openRegister,
    onEdit: (account: AccountWithBalance) => setDialog({ kind: "edit", account }),
    onCloseReopen: (account: AccountWithBalance) => setDialog({ kind: "close-reopen", account }),
    onDelete: (account: AccountWithBalance) => setDialog({ kind: "delete", account }),
  };

  const closeDialog = () => setDialog(null);

  let body;
  if (isLoading) {
    body = (
      <div className="flex items-center gap-2 px-3 py-2 text-sm text-slate-400">
        <Spinner size="sm" />
        Loading accounts...
      </div>
    );
  } else if (error) {
    body = (
      <div role="alert" className="grid gap-2 px-3 py-2 text-sm">
        <p className="text-red-300">{messageAwareErrorText(error, "Unable to load accounts.")}</p>
        <Button
          size="sm"
          variant="outline"
          className="justify-self-start"
          onClick={() => void refetch()}
        >
          Try again
        </Button>
      </div>
    );
  } else if (openAccounts.length === 0 && closedAccounts.length === 0) {
    body = <p className="px-3 py-2 text-sm text-slate-400">No accounts yet</p>;
  } else {
    body = (
      <>
        {groups.map((group) => {
          const folded = collapsed[group.type] === true;
          return (
            <section key={group.type} aria-label={`${group.label} accounts`}>
              <button
                type="button"
                aria-expanded={!folded}
                onClick={() => toggleGroup(group.type)}
                // The right inset lines the total up with the balances beside the row menus.
                className="flex w-full cursor-pointer items-center gap-1.5 rounded-md py-1.5 pr-8 pl-2 text-left hover:bg-slate-900"
              >
                {folded ? (
                  <ChevronRight className="size-3.5 shrink-0 text-slate-400" aria-hidden />
                ) : (
                  <ChevronDown className="size-3.5 shrink-0 text-slate-400" aria-hidden />
                )}
                <span className="flex-1 text-xs font-semibold tracking-wide text-slate-400">
                  {group.label.toUpperCase()}
                </span>
                <AmountDisplay amount={group.total} className="text-xs" />
              </button>
              {!folded && (
                <ul className="grid gap-0.5">
                  {group.accounts.map((item) => (
                    <AccountRow
                      key={item.account.id}
                      item={item}
                      selected={item.account.id === selected}
                      {...rowActions}
                    />
                  ))}
                </ul>
              )}
            </section>
          );
        })}
        {closed.length > 0 && (
          <section aria-label="Closed accounts">
            <button
              type="button"
              aria-expanded={closedExpanded}
              onClick={toggleClosed}
              className="flex w-full cursor-pointer items-center gap-1.5 rounded-md px-2 py-1.5 text-left hover:bg-slate-900"
            >
              {closedExpanded ? (
                <ChevronDown className="size-3.5 shrink-0 text-slate-400" aria-hidden />
              ) : (
                <ChevronRight className="size-3.5 shrink-0 text-slate-400" aria-hidden />
              )}
              <span className="text-xs font-semibold tracking-wide text-slate-400">CLOSED</span>
              <Badge variant="secondary" className="px-1.5 py-0 text-[10px]">
                {formatDecimal(closed.length, numberFormat, 0)}
              </Badge>
            </button>
            {closedExpanded && (
              <ul className="grid gap-0.5">
                {closed.map((item) => (
                  <AccountRow
                    key={item.account.id}
                    item={item}
                    selected={item.account.id === selected}
                    {...rowActions}
                  />
                ))}
              </ul>
            )}
          </section>
        )}
      </>
    );
  }

  return (
    <div className="grid gap-2">
      {body}
      <Button
        variant="ghost"
        size="sm"
        className="justify-start text-slate-400"
        onClick={() => setDialog({ kind: "create" })}
      >
        <Plus aria-hidden />
        Add Account
      </Button>

      <AccountDialog
        open={dialog?.kind === "create" || dialog?.kind === "edit"}
        account={dialog?.kind === "edit" ? dialog.account : null}
        onClose={closeDialog}
      />
      <CloseReopenAccountDialog
        open={dialog?.kind === "close-reopen"}
        account={dialog?.kind === "close-reopen" ? dialog.account : null}
        onClose={closeDialog}
      />
      <DeleteAccountDialog
        open={dialog?.kind === "delete"}
        account={dialog?.kind === "delete" ? dialog.account : null}
        onClose={closeDialog}
        onDeleted={afterDeletion}
      />
    </div>
  );
}

interface AccountRowProps {
  item: SidebarAccount;
  selected: boolean;
  onOpen: (accountId: string) => void;
  onEdit: (account: AccountWithBalance) => void;
  onCloseReopen: (account: AccountWithBalance) => void;
  onDelete: (account: AccountWithBalance) => void;
}

function AccountRow({ item, selected, onOpen, onEdit, onCloseReopen, onDelete }: AccountRowProps) {
  const { account, balance } = item;
  const [menuOpen, setMenuOpen] = useState(false);
  return (
    <li
      className={cn(
        "group sidebar-item flex items-center gap-1 py-0 pr-1 pl-0",
        // An inset edge rather than a border, so the selected row's text does not shift.
        selected && "sidebar-active-fill shadow-[inset_2px_0_0_var(--color-purple-600)]",
      )}
    >
      <button
        type="button"
        aria-current={selected ? "page" : undefined}
        {...{ [FOCUS_ID]: `account:${account.id}` }}
        onClick={() => onOpen(account.id)}
        className="flex min-w-0 flex-1 cursor-pointer items-center gap-2 py-1.5 pl-3 text-left"
      >
        {account.is_closed && <Lock className="size-3.5 shrink-0 text-slate-400" aria-hidden />}
        <span className="min-w-0 flex-1 truncate">{account.name}</span>
        <AmountDisplay amount={balance} className="shrink-0 text-xs" />
      </button>
      <DropdownMenu open={menuOpen} onOpenChange={setMenuOpen}>
        <DropdownMenuTrigger asChild>
          <button
            type="button"
            aria-label={`Account menu: ${account.name}`}
            className={cn(
              "flex size-6 shrink-0 cursor-pointer items-center justify-center rounded text-slate-400 opacity-0 transition-opacity hover:bg-slate-800 hover:text-slate-100 group-hover:opacity-100 focus-visible:opacity-100 focus-visible:outline-2 focus-visible:outline-purple-600",
              menuOpen && "opacity-100",
            )}
          >
            <EllipsisVertical className="size-4" aria-hidden />
          </button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="start" side="right" className="w-48">
          <DropdownMenuItem onSelect={() => onEdit(account)}>
            <Pencil aria-hidden />
            Edit
          </DropdownMenuItem>
          {account.is_closed ? (
            <DropdownMenuItem
              onSelect={() => onCloseReopen(account)}
              className="text-purple-300 focus:text-purple-200"
            >
              <LockOpen className="text-purple-300" aria-hidden />
              Reopen
            </DropdownMenuItem>
          ) : (
            <DropdownMenuItem variant="destructive" onSelect={() => onCloseReopen(account)}>
              <Lock aria-hidden />
              Close
            </DropdownMenuItem>
          )}
          <DropdownMenuSeparator />
          <DropdownMenuItem variant="destructive" onSelect={() => onDelete(account)}>
            <Trash aria-hidden />
            Delete permanently
          </DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
    </li>
  );
}
