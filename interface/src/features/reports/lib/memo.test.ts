import { expect, it, vi } from "vitest";

import { memoizeRecent } from "@/features/reports/lib/memo";

it("recomputes only when an argument is a different value", () => {
  const rows = [1, 2, 3];
  const sum = vi.fn((list: number[], month: number) => list.length + month);
  const memo = memoizeRecent(sum);
  expect([memo(rows, 1), memo(rows, 1)]).toEqual([4, 4]);
  expect(sum).toHaveBeenCalledTimes(1);
  expect(memo([1, 2, 3], 1)).toBe(4); // equal rows, but another read of them
  expect(memo(rows, 2)).toBe(5);
  expect(sum).toHaveBeenCalledTimes(3);
});

it("keeps the newest results and drops the one used longest ago", () => {
  const rows = [1];
  const sum = vi.fn((list: number[], month: number) => ({ month: list.length + month }));
  const memo = memoizeRecent(sum, 2);
  const march = memo(rows, 3);
  memo(rows, 4);
  expect(memo(rows, 3)).toBe(march); // March was used again: April is now the oldest
  memo(rows, 5);
  expect(sum).toHaveBeenCalledTimes(3);
  expect(memo(rows, 3)).toBe(march);
  memo(rows, 4);
  expect(sum).toHaveBeenCalledTimes(4);
});
