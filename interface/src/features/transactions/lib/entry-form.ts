import { isCalendarDate } from "@/features/transactions/lib/filters";
import { parseDateInput } from "@/lib/dates";
import { majorToMinor } from "@/lib/format";
import type { RegisterRow } from "@/lib/register/register-rows";
import type { SavedEntry } from "@/lib/register/save-routes";
import { parseTransferLabel, transferCategoryFor } from "@/lib/transfers";
import type { CategoryDto, CategoryGroupDto } from "@/types/api";

export interface FormValues {
  id: string;
  account_id: string;
  to_account_id: string | null;
  date: string;
  payee: string;
  category_id: string;
  amount: number;
  memo: string;
}

export type FieldName = "account_id" | "date" | "payee" | "category_id";
export type FieldErrors = Partial<Record<FieldName, string>>;

export function isTransferLabel(payee: string | null | undefined): boolean {
  return parseTransferLabel(payee) !== null;
}

export function initialFormValues(row: RegisterRow): FormValues {
  return {
    id: row.id,
    account_id: row.account_id,
    to_account_id: row.transfer_account_id ?? null,
    date: row.date,
    payee: row.payee ?? "",
    category_id: row.category_id ?? "",
    amount: row.amount,
    memo: row.memo,
  };
}

export function initialTransferFlag(row: RegisterRow): boolean {
  return Boolean(row.transfer_pair_id) || isTransferLabel(row.payee);
}

export interface TransferAccount {
  id: string;
  name: string;
  account_type: string;
  transfer_category_id: string | null;
}

export interface PayeeChange {
  text: string;
  /** The account of a transfer target picked from the list. */
  pickedAccountId?: string | null;
}

export interface PayeeContext {
  accounts: readonly TransferAccount[];
  /** The edited row's stored target, kept when a transfer label is typed by hand. */
  storedTransferAccountId: string | null;
  systemTransferCategoryId: string | null;
}

// The form's answer to a new payee: a transfer pick or a typed transfer label turns the row into
// a transfer, whose category is the pair's transfer category; anything else makes it regular
// again and drops the system transfer category.
export function applyPayee(
  values: FormValues,
  change: PayeeChange,
  context: PayeeContext,
): { values: FormValues; transfer: boolean } {
  const picked = Boolean(change.pickedAccountId);
  const transfer = picked || isTransferLabel(change.text);
  const target = picked ? change.pickedAccountId! : context.storedTransferAccountId;
  const next = { ...values, payee: change.text };
  if (transfer && target) {
    const byId = (id: string) => context.accounts.find((a) => a.id === id);
    next.to_account_id = target;
    next.category_id =
      transferCategoryFor(byId(values.account_id), byId(target)) ??
      context.systemTransferCategoryId ??
      "";
  } else {
    next.to_account_id = null;
    if (next.category_id && next.category_id === context.systemTransferCategoryId) {
      next.category_id = "";
    }
  }
  return { values: next, transfer };
}

export function normalizedPayee(payee: string): string {
  return payee.trim().toLowerCase();
}

export interface LastCategoryCheck {
  categoryId: string | null;
  /** The trimmed, lower-cased payee that was looked up. */
  lookedUpPayee: string;
  values: FormValues;
  categories: readonly Pick<CategoryDto, "id" | "is_system_category" | "system_key">[];
}

// A payee's last category is only a suggestion: it never replaces a choice, never proposes a
// system category but the inflow one, and is dropped when the payee changed meanwhile.
export function lastCategoryToApply(check: LastCategoryCheck): string | null {
  const { categoryId, lookedUpPayee, values, categories } = check;
  if (!categoryId || values.category_id) return null;
  if (normalizedPayee(values.payee) !== lookedUpPayee) return null;
  const category = categories.find((c) => c.id === categoryId);
  if (!category) return null;
  if (category.is_system_category && category.system_key !== "inflow") return null;
  return category.id;
}

// Typed text is read in the ledger's format and must be a real day; failing that it is read as
// "YYYY-MM-DD". Anything else is kept as typed, for the validation to refuse.
export function readDateEntry(text: string, dateFormat: string): string {
  const read = parseDateInput(text, dateFormat);
  if (read !== null && isCalendarDate(read)) return read;
  const trimmed = text.trim();
  if (isCalendarDate(trimmed)) return trimmed;
  return text;
}

const DATE_SHAPE = /^\d{4}-\d{2}-\d{2}$/;

export function validateForm(values: FormValues, transfer: boolean): FieldErrors {
  const errors: FieldErrors = {};
  if (!values.account_id) errors.account_id = "Account is required";
  if (!values.date) errors.date = "Date is required";
  else if (!DATE_SHAPE.test(values.date)) errors.date = "Invalid date format";
  if (values.payee.trim().length === 0) errors.payee = "Payee is required";
  if (!transfer && !values.category_id) errors.category_id = "Category is required";
  return errors;
}

// What a refused save says aloud: every message, in the order of the fields; null when none.
export function refusalText(errors: FieldErrors): string | null {
  const messages = Object.values(errors).filter((m): m is string => Boolean(m));
  return messages.length === 0 ? null : messages.join(". ");
}

export function buildSavedEntry<T extends RegisterRow>(
  row: T,
  values: FormValues,
  minorUnit: number,
): T & SavedEntry {
  return {
    ...row,
    id: values.id,
    account_id: values.account_id,
    category_id: values.category_id || null,
    date: values.date,
    payee: values.payee,
    amount: values.amount,
    amount_minor: majorToMinor(values.amount, minorUnit),
    memo: values.memo,
    transfer_account_id: null,
    to_account_id: values.to_account_id ?? undefined,
  };
}

export type AmountSide = "outflow" | "inflow";

// An outflow is always money out and an inflow money in, whatever sign was typed.
export function amountFromEntry(text: string, side: AmountSide): number {
  const value = text.trim() === "" ? 0 : Number(text);
  const magnitude = Number.isFinite(value) ? Math.abs(value) : 0;
  if (magnitude === 0) return 0;
  return side === "outflow" ? -magnitude : magnitude;
}

// The unformatted text an amount field shows for the form's amount, or "" when it belongs to the
// other field.
export function amountFieldText(amount: number, side: AmountSide, minorUnit: number): string {
  const mine = side === "outflow" ? amount < 0 : amount > 0;
  return mine ? Math.abs(amount).toFixed(Math.max(0, Math.trunc(minorUnit))) : "";
}

export interface CategoryOption {
  id: string;
  name: string;
  groupName: string;
}

export interface CategoryOptionGroup {
  heading: string;
  options: CategoryOption[];
}

type GroupWithCategories = Pick<
  CategoryGroupDto,
  "id" | "name" | "sort_order" | "is_system_category_group"
> & {
  categories: Pick<CategoryDto, "id" | "name" | "is_system_category" | "system_key" | "group_id">[];
};

// Income first, then the person's own groups in their order, then the remaining system
// categories. The system transfer category is assigned by the pair itself, never picked.
export function categoryOptionGroups(
  groups: readonly GroupWithCategories[],
): CategoryOptionGroup[] {
  const inflow: CategoryOption[] = [];
  const userGroups: { order: number; index: number; group: CategoryOptionGroup }[] = [];
  const systemGroups = new Map<string, CategoryOptionGroup>();
  groups.forEach((group, index) => {
    const mine: CategoryOption[] = [];
    for (const category of group.categories) {
      if (category.system_key === "transfer") continue;
      if (category.system_key === "inflow") {
        inflow.push({ id: category.id, name: category.name, groupName: "Inflow" });
      } else if (category.is_system_category) {
        const heading = group.name || "Account Activity";
        let target = systemGroups.get(heading);
        if (!target) {
          target = { heading, options: [] };
          systemGroups.set(heading, target);
        }
        target.options.push({ id: category.id, name: category.name, groupName: heading });
      } else {
        mine.push({ id: category.id, name: category.name, groupName: group.name || "Other" });
      }
    }
    if (mine.length > 0) {
      userGroups.push({
        order: group.sort_order ?? 999,
        index,
        group: { heading: group.name || "Other", options: mine },
      });
    }
  });
  userGroups.sort((a, b) => a.order - b.order || a.index - b.index);
  return [
    ...(inflow.length > 0 ? [{ heading: "Inflow", options: inflow }] : []),
    ...userGroups.map((g) => g.group),
    ...systemGroups.values(),
  ];
}

export type PayeeMode = "flexible" | "transferOnly" | "regularOnly";

export type PayeeEntry =
  | { kind: "typed"; text: string }
  | { kind: "payee"; payee: string }
  | { kind: "transferMatch"; account: { id: string; name: string } }
  | { kind: "transferToAccount" }
  | { kind: "notTransfer" };

export interface PayeeSection {
  heading?: string;
  entries: PayeeEntry[];
}

export interface PayeeListInput {
  mode: PayeeMode;
  text: string;
  /** Whether the person typed since the last pick. */
  typed: boolean;
  suggestions: readonly { payee: string }[];
  targets: readonly { id: string; name: string }[];
}

export const MAX_OFFERED_PAYEES = 5;

// The search for the suggestions read: what was typed, or nothing (recent payees).
export function suggestionSearch(
  input: Pick<PayeeListInput, "text" | "typed">,
): string | undefined {
  const trimmed = input.text.trim();
  if (!input.typed || trimmed === "" || isTransferLabel(trimmed)) return undefined;
  return trimmed;
}

export function payeeSections(input: PayeeListInput): PayeeSection[] {
  const { mode, text, typed, suggestions, targets } = input;
  const trimmed = text.trim();
  const label = isTransferLabel(trimmed);
  const sections: PayeeSection[] = [];
  if (
    mode !== "transferOnly" &&
    trimmed !== "" &&
    !label &&
    !suggestions.some((s) => s.payee.toLowerCase() === trimmed.toLowerCase())
  ) {
    sections.push({ entries: [{ kind: "typed", text: trimmed }] });
  }
  if (mode !== "transferOnly") {
    const offered = suggestions
      .map((s) => s.payee)
      .filter((p) => p.trim() !== "" && !isTransferLabel(p) && p !== text)
      .slice(0, MAX_OFFERED_PAYEES);
    if (offered.length > 0) {
      sections.push({
        heading: typed && trimmed !== "" ? "Matching payees" : "Recent payees",
        entries: offered.map((payee) => ({ kind: "payee", payee })),
      });
    }
  }
  if (typed && trimmed !== "" && !label) {
    const needle = trimmed.toLowerCase();
    const matches = targets.filter((t) => t.name.toLowerCase().includes(needle));
    if (matches.length > 0) {
      sections.push({
        heading: "Transfers",
        entries: matches.map((account) => ({ kind: "transferMatch", account })),
      });
    }
  }
  const tail: PayeeEntry[] = [];
  if (targets.length > 0) tail.push({ kind: "transferToAccount" });
  if (label && mode === "flexible") tail.push({ kind: "notTransfer" });
  if (tail.length > 0) sections.push({ entries: tail });
  return sections;
}

export function transferPayeeText(accountName: string): string {
  return `Transfer: ${accountName}`;
}

// The open accounts a row of `formAccountId` can send money to, by name.
export function transferTargets<T extends { id: string; name: string }>(
  openAccounts: readonly T[],
  formAccountId: string,
  mode: PayeeMode,
): T[] {
  if (mode === "regularOnly") return [];
  return openAccounts
    .filter((a) => a.id !== formAccountId)
    .sort((a, b) => a.name.localeCompare(b.name));
}
