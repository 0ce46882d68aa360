import { expect, it, vi } from "vitest";

import { memoizeLast } from "@/features/reports/lib/memo";

it("recomputes only when an argument is a different value", () => {
  const rows = [1, 2, 3];
  const sum = vi.fn((list: number[], month: number) => list.length + month);
  const memo = memoizeLast(sum);
  expect([memo(rows, 1), memo(rows, 1)]).toEqual([4, 4]);
  expect(sum).toHaveBeenCalledTimes(1);
  expect(memo([1, 2, 3], 1)).toBe(4); // equal rows, but another read of them
  expect(memo(rows, 2)).toBe(5);
  expect(sum).toHaveBeenCalledTimes(3);
});
