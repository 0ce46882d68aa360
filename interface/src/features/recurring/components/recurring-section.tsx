import { ChevronDown, ChevronRight, Repeat } from "lucide-react";
import { useMemo, useState, type ComponentType } from "react";

import type { RowFormats } from "@/components/register/shared-cells";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { ConfirmationDialog } from "@/components/ui/confirmation-dialog";
import { Skeleton } from "@/components/ui/skeleton";
import {
  useRecurringMutations,
  useRecurringRules,
  useRecurringSweepStatus,
} from "@/features/recurring/api/use-recurring";
import { ScheduleRow } from "@/features/recurring/components/schedule-row";
import {
  recurrenceOf,
  scheduleAsRow,
  scheduleSide,
  scheduleUpdateInput,
  sectionVisible,
  sweepNotice,
} from "@/features/recurring/lib/schedule-view";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { messageAwareErrorText } from "@/lib/errors";
import { formatDecimal } from "@/lib/format";
import { visibleColumns } from "@/lib/register/column-widths";
import type { RecurrenceValue } from "@/lib/register/recurrence";
import type { RegisterRow } from "@/lib/register/register-rows";
import type { SavedEntry } from "@/lib/register/save-routes";
import {
  normalizeTransactionView,
  registerScope,
  useActiveLedgerId,
  useAppState,
} from "@/stores/app-state";
import type { RecurringRuleDto } from "@/types/api";

// A schedule is edited in the register's own entry row; the page that puts the register and
// this section together hands that row in.
export interface ScheduleEditorProps {
  row: RegisterRow;
  oneAccountView: boolean;
  busy: boolean;
  initialRecurrence: RecurrenceValue;
  onSave: (saved: SavedEntry, recurrence: RecurrenceValue) => Promise<void>;
  onCancel: () => void;
}

export interface RecurringSectionProps {
  accountId?: string;
  oneAccountView: boolean;
  editor: ComponentType<ScheduleEditorProps>;
}

// The scope's active schedules, on the register's own columns, above its rows. It generates
// nothing itself: what the due-items sweep left behind shows as its notice.
export function RecurringSection({
  accountId,
  oneAccountView,
  editor: ScheduleEditor,
}: RecurringSectionProps) {
  const ledgerId = useActiveLedgerId();
  const scope = registerScope(ledgerId, accountId);
  const storedView = useAppState((s) => s.transactionViews[scope]);
  const updateTransactionView = useAppState((s) => s.updateTransactionView);
  const expanded = normalizeTransactionView(storedView).recurringExpanded;

  const { dateFormat, numberFormat, minorUnit } = useDisplaySettings();
  const formats: RowFormats = useMemo(
    () => ({ dateFormat, numberFormat, minorUnit }),
    [dateFormat, numberFormat, minorUnit],
  );
  const columns = useMemo(() => visibleColumns(oneAccountView), [oneAccountView]);

  const rulesRead = useRecurringRules(accountId);
  const status = useRecurringSweepStatus().data;
  const mutations = useRecurringMutations();

  const [editing, setEditing] = useState<{ id: string; revision: number } | null>(null);
  const [stopping, setStopping] = useState<{ rule: RecurringRuleDto; revision: number } | null>(
    null,
  );
  const [busyId, setBusyId] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);

  const rules = rulesRead.data ?? [];
  const failedRules = status.result?.failed_rules ?? [];
  const notice = sweepNotice(status);
  const visible = sectionVisible({
    loading: rulesRead.isLoading,
    failed: rulesRead.isError,
    scheduleCount: rules.length,
    status,
  });
  if (!visible) return null;

  const retryCatchUp = async () => {
    setActionError(null);
    try {
      await mutations.materializeDue();
    } catch (error) {
      setActionError(messageAwareErrorText(error, "Failed to retry recurring transactions."));
    }
  };

  const enter = async (rule: RecurringRuleDto) => {
    setActionError(null);
    setBusyId(rule.id);
    try {
      await mutations.enterRecurring(rule.id);
    } catch (error) {
      setActionError(messageAwareErrorText(error, "Failed to enter recurring transaction."));
    } finally {
      setBusyId(null);
    }
  };

  const stop = async () => {
    if (!stopping) return;
    const { rule, revision } = stopping;
    setActionError(null);
    setBusyId(rule.id);
    try {
      await mutations.stopRecurring({ id: rule.id, expectedRevision: revision });
      setEditing((current) => (current?.id === rule.id ? null : current));
    } catch (error) {
      setActionError(messageAwareErrorText(error, "Failed to stop recurring transaction."));
      rulesRead.refetch().catch(() => undefined);
    } finally {
      setStopping(null);
      setBusyId(null);
    }
  };

  const openEdit = (rule: RecurringRuleDto) => setEditing({ id: rule.id, revision: rule.revision });

  let body = null;
  if (expanded) {
    if (rulesRead.isError) {
      body = (
        <div
          role="row"
          className="flex items-center justify-between gap-3 border-b border-slate-800/70 px-3 py-2 text-sm text-slate-300"
        >
          <span role="cell">Recurring transactions could not be loaded.</span>
          <span role="cell">
            <Button
              size="sm"
              variant="outline"
              className="h-7"
              onClick={() => void rulesRead.refetch()}
            >
              Retry
            </Button>
          </span>
        </div>
      );
    } else if (rulesRead.isLoading) {
      body = (
        <>
          {[0, 1].map((i) => (
            <div
              key={i}
              role="row"
              aria-label="Loading recurring transactions"
              className="flex h-[44px] items-center border-b border-slate-800/70 px-3"
            >
              <Skeleton role="cell" className="h-4 w-full" />
            </div>
          ))}
        </>
      );
    } else {
      body = rules.map((rule, index) =>
        editing?.id === rule.id ? (
          <ScheduleEditor
            key={`edit-${rule.id}`}
            row={scheduleAsRow(rule, accountId, minorUnit)}
            oneAccountView={oneAccountView}
            busy={mutations.updateMutation.isPending}
            initialRecurrence={recurrenceOf(rule)}
            onSave={async (saved, recurrence) => {
              const revision = editing.revision;
              await mutations.updateRecurring({
                id: rule.id,
                input: scheduleUpdateInput(
                  rule,
                  scheduleSide(rule, accountId),
                  saved,
                  recurrence,
                  revision,
                ),
              });
              setEditing((current) => (current?.id === rule.id ? null : current));
            }}
            onCancel={() => setEditing(null)}
          />
        ) : (
          <ScheduleRow
            key={rule.id}
            rule={rule}
            index={index}
            accountId={accountId}
            columns={columns}
            formats={formats}
            failedRules={failedRules}
            busy={busyId === rule.id}
            onEdit={() => openEdit(rule)}
            onEnter={() => void enter(rule)}
            onStop={() => setStopping({ rule, revision: rule.revision })}
          />
        ),
      );
    }
  }

  return (
    // Its own group of rows in the register's table: a header row, notices, the schedules.
    <div role="rowgroup" aria-label="Recurring transactions" className="border-b border-slate-800">
      <div role="row" className="flex h-10 items-center justify-between gap-2 bg-slate-900/60 px-2">
        <span role="cell" className="contents">
          <button
            type="button"
            aria-expanded={expanded}
            className="flex cursor-pointer items-center gap-2 rounded px-1 py-1 text-sm font-medium text-slate-200 hover:text-slate-50"
            onClick={() => updateTransactionView(scope, { recurringExpanded: !expanded })}
          >
            {expanded ? (
              <ChevronDown aria-hidden className="size-4 text-slate-400" />
            ) : (
              <ChevronRight aria-hidden className="size-4 text-slate-400" />
            )}
            <Repeat aria-hidden className="size-4 text-purple-300" />
            <span>Recurring</span>
            {!rulesRead.isLoading && (
              <Badge variant="secondary" className="px-1.5 py-0 text-[11px]">
                {formatDecimal(rules.length, numberFormat, 0)}
              </Badge>
            )}
          </button>
        </span>
        {notice !== null && (
          <span role="cell">
            <Button size="sm" variant="outline" className="h-7" onClick={() => void retryCatchUp()}>
              Retry catch-up
            </Button>
          </span>
        )}
      </div>
      {expanded && notice !== null && (
        <div role="row">
          <div
            role="cell"
            className="border-t border-amber-900/60 bg-amber-950/40 px-3 py-2 text-sm text-amber-200"
          >
            {notice}
          </div>
        </div>
      )}
      {expanded && actionError !== null && (
        <div role="row">
          <div role="cell">
            <div
              role="alert"
              className="border-t border-red-900/60 bg-red-950/40 px-3 py-2 text-sm text-red-300"
            >
              {actionError}
            </div>
          </div>
        </div>
      )}
      {body}
      <ConfirmationDialog
        open={stopping !== null}
        onOpenChange={(open) => {
          if (!open) setStopping(null);
        }}
        title="Stop recurring transaction?"
        description="No future transactions will be generated. Transactions already created will stay unchanged."
        confirmLabel="Stop Recurring"
        variant="destructive"
        busy={busyId !== null}
        onConfirm={() => void stop()}
      />
    </div>
  );
}
