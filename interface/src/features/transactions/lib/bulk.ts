import type { CategoryOptionGroup } from "@/features/transactions/lib/entry-form";
import { isGeneratedRow, isReconciledRow, type RegisterRow } from "@/lib/register/register-rows";

export function isSelectableRow(row: RegisterRow): boolean {
  return !isGeneratedRow(row);
}

// The rows the bulk bar acts on: selected and shown, in the order they were selected.
export function effectiveSelection(
  selectedIds: readonly string[],
  shown: readonly RegisterRow[],
): RegisterRow[] {
  if (selectedIds.length === 0) return [];
  const wanted = new Set(selectedIds);
  const found = new Map<string, RegisterRow>();
  for (const row of shown) {
    if (wanted.has(row.id) && isSelectableRow(row)) found.set(row.id, row);
  }
  return selectedIds.flatMap((id) => found.get(id) ?? []);
}

export function countSelectable(rows: readonly RegisterRow[]): number {
  let count = 0;
  for (const row of rows) if (isSelectableRow(row)) count++;
  return count;
}

// Select all picks every selectable shown row, or clears them when all are picked already.
export function toggleAll(selectedIds: readonly string[], shown: readonly RegisterRow[]): string[] {
  const selectable = shown.filter(isSelectableRow);
  const selected = new Set(selectedIds);
  if (selectable.length > 0 && selectable.every((r) => selected.has(r.id))) {
    const shownIds = new Set(selectable.map((r) => r.id));
    return selectedIds.filter((id) => !shownIds.has(id));
  }
  const added = selectable.filter((r) => !selected.has(r.id)).map((r) => r.id);
  return [...selectedIds, ...added];
}

export function toggleOne(selectedIds: readonly string[], id: string): string[] {
  return selectedIds.includes(id) ? selectedIds.filter((s) => s !== id) : [...selectedIds, id];
}

export function deleteDialogText(rows: readonly RegisterRow[]): string {
  let text = "This action cannot be undone. Are you sure you want to proceed with the deletion?";
  if (rows.some(isReconciledRow)) {
    text +=
      " Your selection includes reconciled transactions. The reconciled balance may no longer match your statement.";
  }
  if (rows.some((r) => r.is_transfer)) {
    text +=
      " Deleting a transfer also deletes its counterpart in the other account. If either side is reconciled, the reconciled balance may no longer match your statement.";
  }
  return text;
}

export interface PickerAccount {
  id: string;
  name: string;
}

export interface AccountPickerList<T extends PickerAccount> {
  accounts: T[];
  emptyText: string;
}

// Open accounts that hold none of the selected rows, whose name holds the search.
export function accountPickerList<T extends PickerAccount>(
  kind: "transfer" | "move",
  openAccounts: readonly T[],
  selection: readonly RegisterRow[],
  search: string,
): AccountPickerList<T> {
  const holding = new Set(selection.map((r) => r.account_id));
  const others = openAccounts.filter((a) => !holding.has(a.id));
  const needle = search.trim().toLowerCase();
  let accounts = others.filter((a) => a.name.toLowerCase().includes(needle));
  if (kind === "move") accounts = [...accounts].sort((a, b) => a.name.localeCompare(b.name));
  const emptyText =
    kind === "transfer" && others.length === 0
      ? "No other accounts available"
      : "No accounts found";
  return { accounts, emptyText };
}

// Keeps categories whose name, or whose group's name, holds the search; empty groups go.
export function filterCategoryGroups(
  groups: readonly CategoryOptionGroup[],
  search: string,
): CategoryOptionGroup[] {
  const needle = search.trim().toLowerCase();
  if (needle === "") return [...groups];
  return groups
    .map((group) => ({
      ...group,
      options: group.options.filter(
        (o) =>
          o.name.toLowerCase().includes(needle) || group.heading.toLowerCase().includes(needle),
      ),
    }))
    .filter((group) => group.options.length > 0);
}
