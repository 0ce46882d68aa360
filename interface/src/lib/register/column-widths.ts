export type ColumnId =
  | "select"
  | "account_id"
  | "date"
  | "payee"
  | "category_id"
  | "memo"
  | "outflow"
  | "inflow"
  | "running_balance_minor"
  | "cleared_status";

export interface ColumnSpec {
  id: ColumnId;
  width: number;
  min: number;
  max: number;
  /** The word in the resize handle's label; columns without one have no handle. */
  shortName?: string;
}

// In display order.
export const COLUMN_SPECS: readonly ColumnSpec[] = [
  { id: "select", width: 32, min: 32, max: 32 },
  { id: "account_id", width: 128, min: 104, max: Infinity, shortName: "account" },
  { id: "date", width: 104, min: 96, max: Infinity, shortName: "date" },
  { id: "payee", width: 220, min: 150, max: Infinity, shortName: "payee" },
  { id: "category_id", width: 170, min: 128, max: Infinity, shortName: "category" },
  { id: "memo", width: 140, min: 100, max: Infinity, shortName: "memo" },
  { id: "outflow", width: 110, min: 92, max: Infinity, shortName: "out" },
  { id: "inflow", width: 110, min: 92, max: Infinity, shortName: "in" },
  { id: "running_balance_minor", width: 120, min: 104, max: Infinity, shortName: "balance" },
  { id: "cleared_status", width: 28, min: 24, max: 32 },
];

const FALLBACK_SPEC = { width: 150, min: 20, max: Infinity };

export function columnSpec(id: string): Omit<ColumnSpec, "id"> {
  return COLUMN_SPECS.find((c) => c.id === id) ?? FALLBACK_SPEC;
}

export function visibleColumns(oneAccountView: boolean): ColumnId[] {
  return COLUMN_SPECS.map((c) => c.id).filter((id) =>
    oneAccountView ? id !== "account_id" : id !== "running_balance_minor",
  );
}

export type Widths = Record<string, number>;

function clamp(value: number, id: string): number {
  const { min, max } = columnSpec(id);
  return Math.min(max, Math.max(min, value));
}

// Stored or default widths, each within its column's range, then made to fill the container:
// the memo column takes up any room left over and gives up room first; when that is not enough,
// the other columns give way in display order down to their minimums. The check box column
// never gives way.
export function fitColumnWidths(
  ids: readonly string[],
  stored: Widths,
  containerWidth: number | null,
): Widths {
  const widths: Widths = {};
  for (const id of ids) widths[id] = clamp(stored[id] ?? columnSpec(id).width, id);
  if (containerWidth === null || containerWidth <= 0) return widths;
  const sum = ids.reduce((total, id) => total + widths[id]!, 0);
  if (sum < containerWidth && ids.includes("memo")) {
    widths.memo = widths.memo! + (containerWidth - sum);
  } else if (sum > containerWidth) {
    let excess = sum - containerWidth;
    const order = ["memo", ...ids.filter((id) => id !== "memo" && id !== "select")];
    for (const id of order) {
      if (excess <= 0) break;
      if (!(id in widths)) continue;
      const give = Math.min(excess, Math.max(0, widths[id]! - columnSpec(id).min));
      widths[id] = widths[id]! - give;
      excess -= give;
    }
  }
  return widths;
}

// Below the width where every column fits at its minimum, the columns go on giving way, one
// after the other in this order and each down to its floor, so that the balance, the cleared
// marks and the entry row's buttons stay in view: the memo first, then the texts, then the
// amounts (whose figures shrink to fit), the date last. The floors add up to 552 px with the
// balance and 548 px with the account, within the 556 px (562 without a scroll bar) that a
// 900 px window leaves the table beside the open sidebar. Drawing only: what is stored stays the
// fit above.
export const NARROW_FLOORS: readonly { id: ColumnId; floor: number }[] = [
  { id: "memo", floor: 52 },
  { id: "payee", floor: 80 },
  { id: "category_id", floor: 72 },
  { id: "account_id", floor: 72 },
  { id: "outflow", floor: 64 },
  { id: "inflow", floor: 64 },
  { id: "running_balance_minor", floor: 76 },
  { id: "date", floor: 88 },
];

// The fitted widths as drawn in a container too narrow for them: the excess is taken in the
// order above, each column giving up at most what lies above its floor. Wide enough, the widths
// come back unchanged.
export function narrowWidths(
  ids: readonly string[],
  fitted: Widths,
  containerWidth: number | null,
): Widths {
  if (containerWidth === null || containerWidth <= 0) return fitted;
  let excess = ids.reduce((total, id) => total + (fitted[id] ?? 0), 0) - containerWidth;
  if (excess <= 0) return fitted;
  const widths = { ...fitted };
  for (const { id, floor } of NARROW_FLOORS) {
    if (excess <= 0) break;
    const width = widths[id];
    if (width === undefined) continue;
    const give = Math.min(excess, Math.max(0, width - floor));
    widths[id] = width - give;
    excess -= give;
  }
  return widths;
}

// Whether any column is drawn below its minimum: the cells then take less padding.
export function isNarrow(ids: readonly string[], widths: Widths): boolean {
  return ids.some((id) => (widths[id] ?? Infinity) < columnSpec(id).min);
}

// Only widths that differ from the column's default are kept, so the stored view stays small.
export function widthsToStore(widths: Widths): Widths {
  const kept: Widths = {};
  for (const [id, width] of Object.entries(widths)) {
    const rounded = Math.round(width);
    if (rounded !== columnSpec(id).width) kept[id] = rounded;
  }
  return kept;
}

export function sameWidths(a: Widths, b: Widths): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const key of keys) {
    if (Math.round(a[key] ?? NaN) !== Math.round(b[key] ?? NaN)) return false;
  }
  return true;
}

// Dragging a column's edge trades width with its right-hand neighbour, so the table keeps its
// width; neither column leaves its range. The last column is only clamped.
export function resizeColumn(
  ids: readonly string[],
  widths: Widths,
  id: string,
  delta: number,
): Widths {
  const index = ids.indexOf(id);
  const current = widths[id];
  if (index < 0 || current === undefined) return widths;
  const neighbour = ids[index + 1];
  if (neighbour === undefined) return { ...widths, [id]: clamp(current + delta, id) };
  const other = widths[neighbour]!;
  const own = columnSpec(id);
  const theirs = columnSpec(neighbour);
  const lowest = Math.max(own.min - current, other - theirs.max);
  const highest = Math.min(own.max - current, other - theirs.min);
  const applied = Math.min(highest, Math.max(lowest, delta));
  return { ...widths, [id]: current + applied, [neighbour]: other - applied };
}

export function gridTemplate(ids: readonly string[], widths: Widths): string {
  return ids.map((id) => `${Math.round(widths[id] ?? columnSpec(id).width)}px`).join(" ");
}
