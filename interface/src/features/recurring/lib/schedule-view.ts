import { minorToMajor } from "@/lib/format";
import type { RecurrenceValue } from "@/lib/register/recurrence";
import { unitWord } from "@/lib/register/recurrence";
import { newEntryRow, type RegisterRow } from "@/lib/register/register-rows";
import type { SavedEntry } from "@/lib/register/save-routes";
import type { SweepStatus } from "@/lib/sweep";
import type {
  FailedRecurringRuleDto,
  IntervalUnit,
  RecurringMaterializationResultDto,
  RecurringRuleDto,
  UpdateRecurringRuleInput,
} from "@/types/api";

export type RecurringSweepStatus = SweepStatus<RecurringMaterializationResultDto>;

export const NO_SWEEP_STATUS = { result: null, error: null } as const;

export type ScheduleSide = "source" | "destination";

const isTransfer = (rule: Pick<RecurringRuleDto, "rule_kind">) => rule.rule_kind === "transfer";

// Which end of a transfer the register stands on. The all-accounts view reads every schedule
// from its source.
export function scheduleSide(
  rule: Pick<RecurringRuleDto, "rule_kind" | "destination_account_id">,
  accountId: string | undefined,
): ScheduleSide {
  return isTransfer(rule) && accountId !== undefined && rule.destination_account_id === accountId
    ? "destination"
    : "source";
}

export function signedAmountMinor(
  rule: Pick<RecurringRuleDto, "rule_kind" | "destination_account_id" | "amount_minor">,
  accountId: string | undefined,
): number {
  if (!isTransfer(rule)) return rule.amount_minor;
  const magnitude = Math.abs(rule.amount_minor);
  return scheduleSide(rule, accountId) === "destination" ? magnitude : -magnitude;
}

export function scheduleTitle(rule: RecurringRuleDto, accountId: string | undefined): string {
  if (!isTransfer(rule)) return rule.payee ?? "";
  return scheduleSide(rule, accountId) === "destination"
    ? `Transfer from ${rule.source_account_name || "account"}`
    : `Transfer to ${rule.destination_account_name || "account"}`;
}

export function scheduleAccountText(rule: RecurringRuleDto): string {
  if (!isTransfer(rule)) return rule.source_account_name ?? "";
  return `${rule.source_account_name || "Account"} → ${rule.destination_account_name || "Account"}`;
}

export function intervalText(count: number, unit: string): string {
  return `Every ${count} ${unitWord(unit, count)}`;
}

export function closedAccountNames(rule: RecurringRuleDto): string[] {
  const names: string[] = [];
  if (rule.source_account_is_closed) names.push(rule.source_account_name || "Account");
  if (rule.destination_account_is_closed) names.push(rule.destination_account_name || "Account");
  return names;
}

export function isBlocked(rule: RecurringRuleDto): boolean {
  return closedAccountNames(rule).length > 0;
}

export type ScheduleStatus =
  | { kind: "blocked"; text: string }
  | { kind: "attention"; text: string }
  | { kind: "interval"; text: string };

// The line under a schedule's title: a closed account outweighs a failed generation, which
// outweighs the plain interval.
export function scheduleStatus(
  rule: RecurringRuleDto,
  failedRules: readonly FailedRecurringRuleDto[],
): ScheduleStatus {
  const closed = closedAccountNames(rule);
  if (closed.length > 0) return { kind: "blocked", text: `Blocked: ${closed.join(", ")}` };
  const failure = failedRules.find((f) => f.recurring_transaction_id === rule.id);
  if (failure) return { kind: "attention", text: `Needs attention: ${failure.message}` };
  return { kind: "interval", text: intervalText(rule.interval_count, rule.interval_unit) };
}

export function sweepNotice(status: RecurringSweepStatus): string | null {
  if (status.error) return status.error;
  const result = status.result;
  if (!result) return null;
  if (result.has_more_due) return "More overdue recurring transactions remain to be generated.";
  const failed = result.failed_rules.length;
  if (failed > 0) {
    return `${failed} recurring schedule${failed === 1 ? "" : "s"} could not be generated.`;
  }
  return null;
}

export function sectionVisible(input: {
  loading: boolean;
  failed: boolean;
  scheduleCount: number;
  status: RecurringSweepStatus;
}): boolean {
  const { loading, failed, scheduleCount, status } = input;
  if (loading || failed || scheduleCount > 0 || status.error) return true;
  return Boolean(status.result?.has_more_due || (status.result?.failed_rules.length ?? 0) > 0);
}

export const projectedPairId = (ruleId: string) => `projected-${ruleId}`;

// A schedule dressed as a register row, for the entry form: it is edited from the register's
// side, so a transfer's account and target swap on its destination end.
export function scheduleAsRow(
  rule: RecurringRuleDto,
  accountId: string | undefined,
  minorUnit: number,
): RegisterRow {
  const side = scheduleSide(rule, accountId);
  const amountMinor = signedAmountMinor(rule, accountId);
  const transfer = isTransfer(rule);
  const onDestination = side === "destination";
  const account = onDestination ? rule.destination_account_id! : rule.source_account_id;
  const accountName =
    (onDestination ? rule.destination_account_name : rule.source_account_name) ?? "";
  const otherId = onDestination ? rule.source_account_id : rule.destination_account_id;
  const otherName = onDestination
    ? rule.source_account_name || "Source"
    : rule.destination_account_name || "Destination";
  const base = newEntryRow(account, rule.next_date ?? rule.start_date, accountName);
  return {
    ...base,
    id: rule.id,
    ledger_id: rule.ledger_id,
    category_id: transfer ? null : rule.category_id,
    category_has_value: !transfer && rule.category_id !== null,
    category_display: rule.category_display ?? base.category_display,
    payee: transfer ? `Transfer: ${otherName}` : (rule.payee ?? ""),
    display_payee: transfer ? `Transfer: ${otherName}` : (rule.payee ?? ""),
    memo: rule.memo ?? "",
    amount_minor: amountMinor,
    amount: minorToMajor(amountMinor, minorUnit),
    transfer_pair_id: transfer ? projectedPairId(rule.id) : null,
    transfer_account_id: transfer ? otherId : null,
    transfer_account_name: transfer ? otherName : null,
    transfer_type: transfer ? "regular_transfer" : null,
    is_transfer: transfer,
    budget_impact: false,
  };
}

export function recurrenceOf(rule: Pick<RecurringRuleDto, "interval_count" | "interval_unit">) {
  return {
    enabled: true,
    interval_count: rule.interval_count,
    interval_unit: rule.interval_unit,
  } satisfies RecurrenceValue;
}

// The edited schedule as the core takes it back. The side is the one the edit began on, so a
// transfer keeps its direction whatever target the person picked.
export function scheduleUpdateInput(
  rule: RecurringRuleDto,
  side: ScheduleSide,
  saved: SavedEntry,
  recurrence: RecurrenceValue,
  expectedRevision: number,
): UpdateRecurringRuleInput {
  const transfer = isTransfer(rule);
  const target = saved.to_account_id ?? null;
  const onDestination = transfer && side === "destination";
  return {
    source_account_id: onDestination ? (target ?? rule.source_account_id) : saved.account_id,
    destination_account_id: transfer ? (onDestination ? saved.account_id : target) : null,
    category_id: transfer ? null : saved.category_id || null,
    payee: transfer ? "" : (saved.payee ?? ""),
    memo: saved.memo ?? "",
    start_date: saved.date,
    interval_count: recurrence.interval_count,
    interval_unit: recurrence.interval_unit as IntervalUnit,
    amount_minor: transfer ? Math.abs(saved.amount_minor) : saved.amount_minor,
    expected_revision: expectedRevision,
  };
}
