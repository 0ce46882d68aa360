import { formatDateDisplay } from "@/lib/dates";

export interface RecurrenceValue {
  enabled: boolean;
  interval_count: number;
  interval_unit: "day" | "week" | "month" | "year";
}

export const NO_RECURRENCE: RecurrenceValue = {
  enabled: false,
  interval_count: 1,
  interval_unit: "month",
};

export function unitWord(unit: string, count: number): string {
  return count === 1 ? unit : `${unit}s`;
}

export function previewLine(
  preview: { dates?: readonly string[]; loading: boolean; failed: boolean },
  dateFormat: string,
): string {
  if (preview.failed) return "Next dates are unavailable.";
  if (preview.dates) {
    return `Next: ${preview.dates
      .slice(1)
      .map((d) => formatDateDisplay(d, dateFormat))
      .join(" · ")}`;
  }
  return "Calculating next dates…";
}

// A typed count: above the limit it is refused (null), anything unreadable or smaller is 1.
export function readIntervalCount(text: string): number | null {
  const value = /^\s*\d+\s*$/.test(text) ? Number(text) : NaN;
  if (value > MAX_INTERVAL) return null;
  return Number.isInteger(value) && value >= 1 ? value : 1;
}

export const MAX_INTERVAL = 999;
