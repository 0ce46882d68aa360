import { monthColumnId } from "@/features/budget/lib/months";

export interface ColumnSpec {
  id: string;
  defaultWidth: number;
  min: number;
  max: number;
}

export type ColumnSizing = Record<string, number>;

export const CATEGORY_COLUMN: ColumnSpec = {
  id: "category",
  defaultWidth: 320,
  min: 200,
  max: 520,
};
const MONTH_DEFAULT = 320;
const MONTH_MIN = 220;
const MONTH_MAX = 420;
const SEPARATOR_PREFIX = "month-";

// With one month shown its column may take all the room there is.
export function budgetColumns(monthCount: number): ColumnSpec[] {
  const max = monthCount > 1 ? MONTH_MAX : Number.POSITIVE_INFINITY;
  return [
    CATEGORY_COLUMN,
    ...Array.from({ length: monthCount }, (_, i) => ({
      id: monthColumnId(monthCount, i),
      defaultWidth: MONTH_DEFAULT,
      min: MONTH_MIN,
      max,
    })),
  ];
}

// A month column's handle is named by the month it shows ("Resize JAN 2025 column"), never by the
// column's internal id.
export function resizeLabel(columnId: string, monthTitle?: string): string {
  const name = columnId.startsWith(SEPARATOR_PREFIX) ? (monthTitle ?? "month") : columnId;
  return `Resize ${name} column`;
}

const clamp = (value: number, spec: ColumnSpec) => Math.min(spec.max, Math.max(spec.min, value));

export function columnWidths(specs: ColumnSpec[], sizing: ColumnSizing): number[] {
  return specs.map((spec) => sizing[spec.id] ?? spec.defaultWidth);
}

// Only widths that differ from their column's default are held.
export function toSizing(specs: ColumnSpec[], widths: number[]): ColumnSizing {
  const sizing: ColumnSizing = {};
  specs.forEach((spec, i) => {
    const width = widths[i];
    if (width !== undefined && Math.abs(width - spec.defaultWidth) > 0.01) sizing[spec.id] = width;
  });
  return sizing;
}

// Moves the boundary on the right edge of column `index` by `delta` pixels: that column and the
// next change by opposite amounts, as far as both stay inside their limits.
export function resizeBoundary(
  specs: ColumnSpec[],
  widths: number[],
  index: number,
  delta: number,
): number[] {
  const left = specs[index];
  const right = specs[index + 1];
  const a = widths[index];
  const b = widths[index + 1];
  if (!left || !right || a === undefined || b === undefined) return widths;
  const lowest = Math.max(left.min - a, b - right.max);
  const highest = Math.min(left.max - a, b - right.min);
  const applied = Math.min(highest, Math.max(lowest, delta));
  if (!Number.isFinite(applied) || lowest > highest) return widths;
  const next = [...widths];
  next[index] = a + applied;
  next[index + 1] = b - applied;
  return next;
}

const TOLERANCE = 0.25;

// Clamps every width, then spreads what is missing to the visible width evenly over the columns
// that can still grow, or takes the excess evenly from those that can still shrink, until less
// than a quarter pixel is left or no column can move. What cannot be taken makes the grid scroll.
export function fitColumns(specs: ColumnSpec[], widths: number[], visibleWidth: number): number[] {
  const fitted = specs.map((spec, i) => clamp(widths[i] ?? spec.defaultWidth, spec));
  if (!(visibleWidth > 0)) return fitted;
  for (let round = 0; round < 100; round++) {
    const rest = visibleWidth - fitted.reduce((sum, w) => sum + w, 0);
    if (Math.abs(rest) <= TOLERANCE) break;
    const movable = specs.flatMap((spec, i) =>
      rest > 0 ? (fitted[i]! < spec.max ? [i] : []) : fitted[i]! > spec.min ? [i] : [],
    );
    if (movable.length === 0) break;
    const share = rest / movable.length;
    for (const i of movable) fitted[i] = clamp(fitted[i]! + share, specs[i]!);
  }
  return fitted;
}

// Below the width where the category column and the months fit at their minimums (860 px for
// three months), the columns go on shrinking evenly, down to these floors, so that every month
// shown stays in view: three months fit down to 520 px, within the 556 px that a 900 px window
// leaves the grid beside the open sidebar. Drawing only: resizing works on the fitted widths.
const CATEGORY_FLOOR = 112;
const MONTH_FLOOR = 136;

export function narrowColumns(
  specs: ColumnSpec[],
  fitted: number[],
  visibleWidth: number,
): number[] {
  const total = fitted.reduce((sum, w) => sum + w, 0);
  if (!(visibleWidth > 0) || total - visibleWidth <= TOLERANCE) return fitted;
  const floors = specs.map((spec) => ({
    ...spec,
    min: Math.min(spec.min, spec.id === CATEGORY_COLUMN.id ? CATEGORY_FLOOR : MONTH_FLOOR),
  }));
  return fitColumns(floors, fitted, visibleWidth);
}

// Whether a column is drawn below its minimum: the cells then take less padding.
export function isNarrow(specs: ColumnSpec[], widths: number[]): boolean {
  return specs.some((spec, i) => (widths[i] ?? spec.min) < spec.min - TOLERANCE);
}

export function gridTemplate(widths: number[]): string {
  return widths.map((w) => `${Math.round(w * 100) / 100}px`).join(" ");
}
