import { CirclePlay, CircleStop, EllipsisVertical, Pencil, Repeat } from "lucide-react";

import {
  isSharedColumn,
  sharedCell,
  type RowFormats,
  type SharedCellValues,
} from "@/components/register/shared-cells";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import {
  isBlocked,
  scheduleAccountText,
  scheduleStatus,
  scheduleTitle,
  signedAmountMinor,
} from "@/features/recurring/lib/schedule-view";
import { minorToMajor } from "@/lib/format";
import type { ColumnId } from "@/lib/register/column-widths";
import { cn } from "@/lib/utils";
import type { FailedRecurringRuleDto, RecurringRuleDto } from "@/types/api";

const GRID = { gridTemplateColumns: "var(--transaction-grid-columns)" };

interface ScheduleRowProps {
  rule: RecurringRuleDto;
  index: number;
  accountId: string | undefined;
  columns: readonly ColumnId[];
  formats: RowFormats;
  failedRules: readonly FailedRecurringRuleDto[];
  busy: boolean;
  onEdit: () => void;
  onEnter: () => void;
  onStop: () => void;
}

export function ScheduleRow({
  rule,
  index,
  accountId,
  columns,
  formats,
  failedRules,
  busy,
  onEdit,
  onEnter,
  onStop,
}: ScheduleRowProps) {
  const title = scheduleTitle(rule, accountId);
  const line = scheduleStatus(rule, failedRules);
  const shared: SharedCellValues = {
    account: scheduleAccountText(rule),
    date: rule.next_date,
    memo: rule.memo,
    amount: minorToMajor(signedAmountMinor(rule, accountId), formats.minorUnit),
  };
  const transfer = rule.rule_kind === "transfer";

  const cell = (id: ColumnId) => {
    if (isSharedColumn(id)) return sharedCell(id, shared, formats);
    switch (id) {
      case "select":
        return (
          <div key={id} role="cell" className="flex items-center justify-center">
            <Repeat aria-hidden className="size-3.5 text-purple-300" />
          </div>
        );
      case "payee":
        return (
          <div key={id} role="cell" className="flex min-w-0 flex-col px-2 leading-tight">
            <span className="truncate">{title}</span>
            <span
              className={cn(
                "truncate text-xs",
                line.kind === "interval" ? "text-purple-300" : "text-amber-300",
              )}
            >
              {line.text}
            </span>
          </div>
        );
      case "category_id":
        return (
          <div key={id} role="cell" className="truncate px-2 text-slate-300">
            {transfer ? "Transfer" : (rule.category_display ?? "Uncategorized")}
          </div>
        );
      case "running_balance_minor":
        return <div key={id} role="cell" />;
      case "cleared_status":
        return (
          <div
            key={id}
            role="cell"
            className="flex items-center justify-center"
            onClick={(event) => event.stopPropagation()}
          >
            <DropdownMenu>
              <DropdownMenuTrigger asChild>
                <button
                  type="button"
                  aria-label={`Recurring actions for ${title}`}
                  className="flex size-6 cursor-pointer items-center justify-center rounded text-slate-400 hover:bg-slate-800 hover:text-slate-100"
                >
                  <EllipsisVertical aria-hidden className="size-4" />
                </button>
              </DropdownMenuTrigger>
              <DropdownMenuContent align="end">
                <DropdownMenuItem onSelect={onEdit}>
                  <Pencil aria-hidden /> Edit schedule
                </DropdownMenuItem>
                <DropdownMenuItem disabled={isBlocked(rule) || busy} onSelect={onEnter}>
                  <CirclePlay aria-hidden /> Enter transaction
                </DropdownMenuItem>
                <DropdownMenuItem onSelect={onStop}>
                  <CircleStop aria-hidden /> Stop recurring
                </DropdownMenuItem>
              </DropdownMenuContent>
            </DropdownMenu>
          </div>
        );
    }
  };

  return (
    <div
      role="row"
      className={cn(
        "grid h-[44px] cursor-pointer items-center border-b border-slate-800/70 text-sm hover:bg-slate-800/50",
        index % 2 === 1 && "bg-slate-900/40",
      )}
      style={GRID}
      onClick={onEdit}
    >
      {columns.map(cell)}
    </div>
  );
}
