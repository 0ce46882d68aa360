import { useIsFetching, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import {
  ArrowRight,
  BookOpen,
  CreditCard,
  Plus,
  Receipt,
  Settings,
  Tags,
  TriangleExclamationPoint,
  Wallet,
} from "lucide-react";
import { useId, useState, type ReactNode } from "react";

import { StatusScreen } from "@/components/status-screen";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Spinner } from "@/components/ui/spinner";
import { useLedgers, useLedgerStats } from "@/features/ledgers/api/use-ledgers";
import { DeleteLedgerDialog } from "@/features/ledgers/components/delete-ledger-dialog";
import { LedgerMenu } from "@/features/ledgers/components/ledger-menu";
import { NewLedgerDialog } from "@/features/ledgers/components/new-ledger-dialog";
import { SampleLedgerButton } from "@/features/ledgers/components/sample-ledger-button";
import { UpdatesCard } from "@/features/ledgers/components/updates-card";
import { statsItems } from "@/features/ledgers/lib/ledger-formats";
import { orderLedgerList } from "@/features/ledgers/lib/ledger-order";
import { messageAwareErrorText } from "@/lib/errors";
import { formatCount } from "@/lib/format";
import { ledgerKeys } from "@/lib/query-keys";
import { cn } from "@/lib/utils";
import { useAppState } from "@/stores/app-state";
import type { LedgerDto, LedgerStatsDto } from "@/types/api";
import { ScreenHeading } from "@/components/layout/screen-heading";

export function LedgerListScreen() {
  const { ledgers, isLoading, error, createSampleLedger, isCreatingSample } = useLedgers();
  const activeLedgerId = useAppState((s) => s.activeLedgerId);
  const ledgerLastUsedAt = useAppState((s) => s.ledgerLastUsedAt);
  const setActiveLedger = useAppState((s) => s.setActiveLedger);
  const navigate = useNavigate();
  const [creating, setCreating] = useState(false);
  const [deleting, setDeleting] = useState<LedgerDto | null>(null);

  if (isLoading) return <StatusScreen message="Loading your budgets..." />;

  const { current, others } = orderLedgerList(ledgers, activeLedgerId, ledgerLastUsedAt);
  const open = (ledger: LedgerDto, to: "/budget" | "/budget/settings" = "/budget") => {
    setActiveLedger(ledger.id);
    void navigate({ to });
  };
  const actions = (ledger: LedgerDto) => ({
    onOpen: () => open(ledger),
    onSettings: () => open(ledger, "/budget/settings"),
    onDelete: () => setDeleting(ledger),
  });

  return (
    <div className="surface-gradient-warm min-h-screen">
      <main className="mx-auto flex w-full max-w-3xl flex-col gap-8 px-6 py-10">
        <header className="flex flex-wrap items-start justify-between gap-4">
          <div className="min-w-0">
            <ScreenHeading className="text-3xl">Budgets</ScreenHeading>
            <p className="mt-1 text-sm text-slate-400">
              Open an existing budget or start a new one.
            </p>
          </div>
          <div className="flex items-center gap-2">
            <Button
              variant="ghost"
              size="icon"
              aria-label="App Settings"
              onClick={() => void navigate({ to: "/settings" })}
            >
              <Settings aria-hidden="true" />
            </Button>
            <SampleLedgerButton
              ledgers={ledgers}
              create={createSampleLedger}
              isCreating={isCreatingSample}
            />
            <Button onClick={() => setCreating(true)}>
              <Plus aria-hidden="true" />
              New Budget
            </Button>
          </div>
        </header>

        {/* A failed refresh of a list already shown keeps the list. */}
        {error && ledgers.length === 0 ? (
          <LedgerListError error={error} />
        ) : (
          <>
            {current && <CurrentLedgerCard ledger={current} {...actions(current)} />}
            {(others.length > 0 || current === null) && (
              <LedgerSection
                title={current ? "Other budgets" : "All budgets"}
                count={ledgers.length}
              >
                {ledgers.length === 0 ? (
                  <EmptyState />
                ) : (
                  <ul className="grid gap-3">
                    {others.map((ledger) => (
                      <LedgerRow key={ledger.id} ledger={ledger} {...actions(ledger)} />
                    ))}
                  </ul>
                )}
              </LedgerSection>
            )}
          </>
        )}

        <footer>
          <UpdatesCard />
        </footer>
      </main>

      <NewLedgerDialog open={creating} onOpenChange={setCreating} />
      <DeleteLedgerDialog ledger={deleting} onClose={() => setDeleting(null)} />
    </div>
  );
}

function LedgerSection({
  title,
  count,
  children,
}: {
  title: string;
  count: number;
  children: ReactNode;
}) {
  const titleId = useId();
  return (
    <section aria-labelledby={titleId} className="grid gap-3">
      <div className="flex items-baseline justify-between gap-4">
        <h2 id={titleId} className="text-lg">
          {title}
        </h2>
        <span className="text-sm text-slate-400">{formatCount(count, "budget")}</span>
      </div>
      {children}
    </section>
  );
}

interface LedgerActions {
  onOpen: () => void;
  onSettings: () => void;
  onDelete: () => void;
}

function CurrentLedgerCard({
  ledger,
  onOpen,
  onSettings,
  onDelete,
}: { ledger: LedgerDto } & LedgerActions) {
  const titleId = useId();
  return (
    <section aria-labelledby={titleId} className="grid gap-3">
      <h2 id={titleId} className="text-lg">
        Pick up where you left off
      </h2>
      <div className="card-elevated flex flex-wrap items-center gap-5 p-6">
        <LedgerIcon demo={ledger.demo} large />
        <div className="grid min-w-0 flex-1 gap-2">
          <div className="flex min-w-0 flex-wrap items-center gap-2">
            <span className="min-w-0 truncate font-display text-2xl font-semibold text-slate-50">
              {ledger.name}
            </span>
            <span className="pill pill-brand">Last Opened</span>
            {ledger.demo && <span className="pill pill-accent">Sample</span>}
          </div>
          <LedgerStatsLine ledgerId={ledger.id} numberFormat={ledger.number_format} />
        </div>
        <div className="flex items-center gap-2">
          <Badge variant="outline" className="font-mono">
            {ledger.currency}
          </Badge>
          <LedgerMenu onSettings={onSettings} onDelete={onDelete} />
          <Button onClick={onOpen}>
            Continue
            <ArrowRight aria-hidden="true" />
          </Button>
        </div>
      </div>
    </section>
  );
}

function LedgerRow({
  ledger,
  onOpen,
  onSettings,
  onDelete,
}: { ledger: LedgerDto } & LedgerActions) {
  const nameId = useId();
  return (
    // The whole row opens the ledger for the pointer; its "Open" button does the same for the
    // keyboard, so the row itself needs no role of its own.
    <li
      aria-labelledby={nameId}
      onClick={onOpen}
      className="card-base flex cursor-pointer items-center gap-4 px-4 py-3 transition-colors hover:border-slate-700 hover:bg-slate-800/60"
    >
      <LedgerIcon demo={ledger.demo} />
      <div className="grid min-w-0 flex-1 gap-1">
        <div className="flex min-w-0 items-center gap-2">
          <span id={nameId} className="truncate font-medium text-slate-50">
            {ledger.name}
          </span>
          {ledger.demo && <span className="pill pill-accent">Sample</span>}
        </div>
        <LedgerStatsLine ledgerId={ledger.id} numberFormat={ledger.number_format} />
      </div>
      <Badge variant="outline" className="font-mono">
        {ledger.currency}
      </Badge>
      <LedgerMenu onSettings={onSettings} onDelete={onDelete} />
      <Button
        variant="secondary"
        size="sm"
        onClick={(event) => {
          event.stopPropagation();
          onOpen();
        }}
      >
        Open
      </Button>
    </li>
  );
}

function LedgerIcon({ demo, large = false }: { demo: boolean; large?: boolean }) {
  const Icon = demo ? BookOpen : Wallet;
  return (
    <span
      aria-hidden="true"
      className={cn(
        "account-icon",
        large ? "size-14" : "size-10 rounded-lg",
        demo && "account-icon-tracking",
      )}
    >
      <Icon className={large ? "size-7" : "size-5"} />
    </span>
  );
}

function LedgerStatsLine({ ledgerId, numberFormat }: { ledgerId: string; numberFormat: string }) {
  const { byLedgerId, isLoading, error } = useLedgerStats();
  const stats: LedgerStatsDto | undefined = byLedgerId.get(ledgerId);

  if (stats === undefined) {
    if (error && !isLoading) {
      return <p className="text-xs text-slate-400">Stats unavailable</p>;
    }
    return (
      <p className="flex items-center gap-2 text-xs text-slate-400">
        <Spinner size="sm" />
        Loading stats...
      </p>
    );
  }
  const items = statsItems(stats, numberFormat);
  return (
    <p className="flex flex-wrap items-center gap-x-4 gap-y-1 text-xs text-slate-400">
      <span className="inline-flex items-center gap-1.5">
        <CreditCard aria-hidden="true" className="size-3.5" />
        {items.accounts}
      </span>
      <span className="inline-flex items-center gap-1.5">
        <Receipt aria-hidden="true" className="size-3.5" />
        {items.transactions}
      </span>
      <span className="inline-flex items-center gap-1.5">
        <Tags aria-hidden="true" className="size-3.5" />
        {items.categories}
      </span>
    </p>
  );
}

function EmptyState() {
  return (
    <div className="card-base flex flex-col items-center gap-3 px-6 py-12 text-center">
      <span className="flex size-14 items-center justify-center rounded-full bg-slate-800 text-slate-300">
        <Wallet aria-hidden="true" className="size-7" />
      </span>
      <h3 className="text-lg">No budgets yet</h3>
      <p className="max-w-sm text-sm text-slate-400">
        Create your first budget, or explore Quillmarsh with a preloaded sample budget.
      </p>
    </div>
  );
}

function LedgerListError({ error }: { error: unknown }) {
  const queryClient = useQueryClient();
  const retrying = useIsFetching({ queryKey: ledgerKeys.all, exact: true }) > 0;
  return (
    <div
      role="alert"
      className="card-base flex flex-col items-center gap-3 border-red-900 px-6 py-10 text-center"
    >
      <TriangleExclamationPoint aria-hidden="true" className="size-7 text-red-400" />
      <h2 className="text-lg">Your budgets could not be loaded</h2>
      <p className="max-w-md text-sm text-slate-400">
        {messageAwareErrorText(error, "Please try again.")}
      </p>
      <Button
        variant="outline"
        disabled={retrying}
        onClick={() => void queryClient.refetchQueries({ queryKey: ledgerKeys.all, exact: true })}
      >
        {retrying && <Spinner size="sm" />}
        Try Again
      </Button>
    </div>
  );
}
