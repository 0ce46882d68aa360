import { describe, expect, it } from "vitest";

import { monthSetFor, monthTitle, updatingMarkKeys } from "@/features/budget/lib/months";

describe("monthSetFor", () => {
  it.each([
    [
      "three months on January reach back into the old year",
      2025,
      1,
      3,
      ["2024-12", "2025-1", "2025-2"],
    ],
    [
      "three months on December reach into the new year",
      2025,
      12,
      3,
      ["2025-11", "2025-12", "2026-1"],
    ],
    ["one month is the month alone", 2025, 5, 1, ["2025-5"]],
    ["other views start at the month", 2025, 11, 4, ["2025-11", "2025-12", "2026-1", "2026-2"]],
  ])("%s", (_case, year, month, view, expected) => {
    const set = monthSetFor(year, month, view);
    expect(set.months.map((m) => `${m.year}-${m.month}`)).toEqual(expected);
    const [first, last] = [expected[0]!, expected[expected.length - 1]!];
    expect(`${set.startYear}-${set.startMonth}`).toBe(first);
    expect(`${set.endYear}-${set.endMonth}`).toBe(last);
  });
});

describe("month texts and marks", () => {
  it("titles a month by its short English name in capitals and its year", () => {
    expect(monthTitle(2025, 1)).toBe("JAN 2025");
    expect(monthTitle(2024, 9)).toBe("SEP 2024");
  });

  it("marks the edited month and the later shown months of the category only", () => {
    const shown = monthSetFor(2025, 1, 3).months;
    expect(updatingMarkKeys("c-1", shown, { year: 2024, month: 12 })).toEqual([
      "c-1-2024-12",
      "c-1-2025-1",
      "c-1-2025-2",
    ]);
    expect(updatingMarkKeys("c-1", shown, { year: 2025, month: 2 })).toEqual(["c-1-2025-2"]);
  });
});
