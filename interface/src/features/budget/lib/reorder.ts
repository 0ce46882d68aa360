import type { CategoryGroupDto, SortOrderUpdate } from "@/types/api";

import { isHiddenRow, type GridRow } from "@/features/budget/lib/rows";

export type DropSide = "top" | "bottom";

export interface DragPick {
  /** Index of the grabbed row. */
  primary: number;
  /** Indices of every row that moves with it. */
  all: number[];
}

export interface DropTarget {
  index: number;
  side: DropSide;
}

export type DropAction =
  | { kind: "groups"; updates: SortOrderUpdate[] }
  | { kind: "reorder"; groupId: string; categoryIds: string[] }
  | {
      kind: "move";
      categoryId: string;
      sourceGroupId: string;
      sourceRest: string[];
      targetGroupId: string;
      targetOrder: string[];
    };

export const SORT_ORDER_STEP = 1000;

// A group takes its categories along; a category goes alone. The hidden-categories row and
// system groups stay where they are.
export function pickRows(rows: GridRow[], index: number): DragPick | null {
  const row = rows[index];
  if (!row || isHiddenRow(row) || row.group.is_system_category_group) return null;
  if (row.type === "category") return { primary: index, all: [index] };
  const all = [index];
  for (let i = index + 1; i < rows.length; i++) {
    const next = rows[i]!;
    if (next.type !== "category" || next.groupId !== row.group.id) break;
    all.push(i);
  }
  return { primary: index, all };
}

// The side a drop would take on that row, or null where the dragged row may not land: a group
// lands only on a group row, a category on a category or a group row (always below a group).
export function dropSideFor(
  rows: GridRow[],
  pick: DragPick,
  index: number,
  side: DropSide,
): DropSide | null {
  const dragged = rows[pick.primary];
  const target = rows[index];
  if (!dragged || !target || index === pick.primary) return null;
  if (dragged.type === "group") return target.type === "group" ? side : null;
  if (isHiddenRow(target)) return null;
  return target.type === "group" ? "bottom" : side;
}

function placed(ids: string[], moving: string, anchor: string, side: DropSide): string[] {
  const rest = ids.filter((id) => id !== moving);
  const at = rest.indexOf(anchor);
  if (at < 0) return rest;
  rest.splice(side === "top" ? at : at + 1, 0, moving);
  return rest;
}

// Every group takes its position among all the ledger's groups (hidden and system ones count
// but only the others are sent), numbered in steps of 1000.
export function groupSortOrders(
  allGroups: CategoryGroupDto[],
  movingId: string,
  anchorId: string | null,
  side: DropSide,
): SortOrderUpdate[] {
  const current = [...allGroups].sort((a, b) => a.sort_order - b.sort_order);
  const ids = current.map((g) => g.id);
  const order = anchorId === null ? ids : placed(ids, movingId, anchorId, side);
  const system = new Set(current.filter((g) => g.is_system_category_group).map((g) => g.id));
  return order.flatMap((id, position) =>
    system.has(id) ? [] : [{ id, sort_order: (position + 1) * SORT_ORDER_STEP }],
  );
}

function shownCategoryIds(rows: GridRow[], groupId: string): string[] {
  return rows.flatMap((r) =>
    r.type === "category" && r.groupId === groupId && r.category ? [r.category.id] : [],
  );
}

export function dropAction(
  rows: GridRow[],
  allGroups: CategoryGroupDto[],
  pick: DragPick,
  target: DropTarget,
): DropAction | null {
  const side = dropSideFor(rows, pick, target.index, target.side);
  const dragged = rows[pick.primary];
  const onto = rows[target.index];
  if (side === null || !dragged || !onto) return null;

  if (dragged.type === "group") {
    const anchor = isHiddenRow(onto) ? null : onto.group.id;
    return { kind: "groups", updates: groupSortOrders(allGroups, dragged.group.id, anchor, side) };
  }

  const categoryId = dragged.category!.id;
  const sourceGroupId = dragged.groupId!;
  const targetGroupId = onto.type === "group" ? onto.group.id : onto.groupId!;
  if (onto.type === "group" && targetGroupId === sourceGroupId) return null;

  const sourceIds = shownCategoryIds(rows, sourceGroupId);
  if (targetGroupId === sourceGroupId) {
    return {
      kind: "reorder",
      groupId: sourceGroupId,
      categoryIds: placed(sourceIds, categoryId, onto.category!.id, side),
    };
  }
  const targetIds = shownCategoryIds(rows, targetGroupId);
  return {
    kind: "move",
    categoryId,
    sourceGroupId,
    sourceRest: sourceIds.filter((id) => id !== categoryId),
    targetGroupId,
    targetOrder:
      onto.type === "group"
        ? [categoryId, ...targetIds]
        : placed([...targetIds, categoryId], categoryId, onto.category!.id, side),
  };
}

// Where one press of an arrow key on a row's handle drops it: a category moves past its
// neighbour, and from the edge of its group into the next group up or down (last there when
// going up, first when going down); a group moves past the neighbouring group. Null where it can
// go no further.
export function keyboardTarget(
  rows: GridRow[],
  index: number,
  direction: "up" | "down",
): DropTarget | null {
  const row = rows[index];
  if (!row || isHiddenRow(row)) return null;
  const groupRows = rows.flatMap((r, i) => (r.type === "group" && !isHiddenRow(r) ? [i] : []));
  if (row.type === "group") {
    const at = groupRows.indexOf(index);
    const other = groupRows[direction === "up" ? at - 1 : at + 1];
    return other === undefined
      ? null
      : { index: other, side: direction === "up" ? "top" : "bottom" };
  }
  if (direction === "down") {
    const next = rows[index + 1];
    if (!next || isHiddenRow(next)) return null;
    return { index: index + 1, side: "bottom" };
  }
  const previous = rows[index - 1];
  if (!previous) return null;
  if (previous.type === "category") return { index: index - 1, side: "top" };
  // At the top of its group: below the last row of the group before.
  const before = groupRows.filter((i) => i < index - 1).pop();
  if (before === undefined) return null;
  return { index: index - 2, side: "bottom" };
}
