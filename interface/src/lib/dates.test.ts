import { afterEach, describe, expect, it, vi } from "vitest";

import {
  datePlaceholder,
  formatDateDisplay,
  formatLongDate,
  monthNavigatorLabel,
  parseDateInput,
  stepMonth,
  todayIso,
} from "@/lib/dates";

afterEach(() => {
  vi.unstubAllEnvs();
});

describe("formatDateDisplay", () => {
  it.each([
    ["2024-01-02", "MDY", "01/02/2024"],
    ["2024-01-02", "DMY", "02/01/2024"],
    ["2024-01-02", "YMD", "2024-01-02"],
    ["2024-01-02T23:30:00Z", "DMY", "02/01/2024"],
    ["", "MDY", ""],
    [null, "MDY", ""],
    [undefined, "DMY", ""],
    ["2024-01", "MDY", "2024-01"],
    ["01/02/2024", "DMY", "01/02/2024"],
    ["2024-01-02", "ISO", "2024-01-02"],
  ])("%j as %s → %j", (date, dateFormat, expected) => {
    expect(formatDateDisplay(date, dateFormat)).toBe(expected);
  });
});

describe("formatLongDate", () => {
  it.each([
    ["2024-01-02", "MDY", "January 2, 2024"],
    ["2024-01-02", "DMY", "2 January 2024"],
    ["2024-01-02", "YMD", "2024 January 2"],
    ["2024-12-31", "ISO", "December 31, 2024"],
    ["2024-03-01T01:00:00Z", "DMY", "1 March 2024"],
    ["not a date", "MDY", "not a date"],
    ["", "MDY", ""],
    [null, "DMY", ""],
  ])("%j as %s → %j", (date, dateFormat, expected) => {
    expect(formatLongDate(date, dateFormat)).toBe(expected);
  });

  it.each(["America/Los_Angeles", "Pacific/Kiritimati"])("keeps the written day in %s", (tz) => {
    vi.stubEnv("TZ", tz);
    expect(formatLongDate("2024-01-01", "MDY")).toBe("January 1, 2024");
    expect(formatLongDate("2024-12-31", "DMY")).toBe("31 December 2024");
  });
});

describe("datePlaceholder", () => {
  it.each([
    ["MDY", "MM/DD/YYYY"],
    ["DMY", "DD/MM/YYYY"],
    ["YMD", "YYYY-MM-DD"],
  ])("%s → %s", (dateFormat, expected) => {
    expect(datePlaceholder(dateFormat)).toBe(expected);
  });
});

describe("parseDateInput", () => {
  it.each([
    ["1/2/2024", "MDY", "2024-01-02"],
    ["01/02/2024", "MDY", "2024-01-02"],
    ["  12/31/2024 ", "MDY", "2024-12-31"],
    ["13/02/2024", "MDY", null],
    ["02/31/2024", "MDY", "2024-02-31"],
    ["1/32/2024", "MDY", null],
    ["0/2/2024", "MDY", null],
    ["1/0/2024", "MDY", null],
    ["1/2/24", "MDY", "0024-01-02"],
    ["1/2", "MDY", null],
    ["1/2/2024/5", "MDY", null],
    ["a/2/2024", "MDY", null],
    ["1.5/2/2024", "MDY", null],
    ["-1/2/2024", "MDY", null],
    ["1-2-2024", "MDY", null],
    ["", "MDY", null],
    ["13/02/2024", "DMY", "2024-02-13"],
    ["02/13/2024", "DMY", null],
    ["2024-1-2", "YMD", "2024-01-02"],
    ["2024/01/02", "YMD", null],
    ["2024-13-01", "YMD", null],
    ["1/2/2024", "ISO", null],
  ])("%j as %s → %j", (text, dateFormat, expected) => {
    expect(parseDateInput(text, dateFormat)).toBe(expected);
  });
});

describe("todayIso", () => {
  it("gives the local calendar day, not the UTC one", () => {
    vi.stubEnv("TZ", "America/New_York");
    expect(todayIso(new Date("2024-03-01T02:00:00Z"))).toBe("2024-02-29");
    vi.stubEnv("TZ", "Asia/Tokyo");
    expect(todayIso(new Date("2024-12-31T20:00:00Z"))).toBe("2025-01-01");
  });
});

describe("stepMonth", () => {
  it.each([
    [2024, 12, 1, 2025, 1],
    [2024, 1, -1, 2023, 12],
    [2024, 5, 0, 2024, 5],
    [2024, 11, -23, 2022, 12],
    [2024, 3, 25, 2026, 4],
    [2024, 12, -12, 2023, 12],
  ])("%i-%i by %i → %i-%i", (year, month, delta, toYear, toMonth) => {
    expect(stepMonth(year, month, delta)).toEqual({ year: toYear, month: toMonth });
  });
});

describe("monthNavigatorLabel", () => {
  it.each([
    [2024, 12, 1, "Dec 2024"],
    [2024, 1, 1, "Jan 2024"],
    [2024, 3, 3, "Feb - Apr 2024"],
    [2024, 12, 3, "Nov 2024 - Jan 2025"],
    [2024, 1, 3, "Dec 2023 - Feb 2024"],
    [2024, 11, 2, "Nov - Dec 2024"],
    [2024, 12, 2, "Dec 2024 - Jan 2025"],
    [2024, 1, 12, "Jan - Dec 2024"],
    [2024, 2, 12, "Feb 2024 - Jan 2025"],
    [2024, 5, 0, "May 2024"],
  ])("%i-%i in view %i → %j", (year, month, view, expected) => {
    expect(monthNavigatorLabel(year, month, view)).toBe(expected);
  });
});
