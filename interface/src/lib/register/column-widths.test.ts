import { describe, expect, it } from "vitest";

import {
  fitColumnWidths,
  gridTemplate,
  isNarrow,
  narrowWidths,
  resizeColumn,
  sameWidths,
  visibleColumns,
  widthsToStore,
} from "@/lib/register/column-widths";

const one = visibleColumns(true);
const sum = (widths: Record<string, number>) => Object.values(widths).reduce((a, b) => a + b, 0);

describe("visibleColumns", () => {
  it("shows the account in the all-accounts view and the balance in one account's", () => {
    expect(one).toContain("running_balance_minor");
    expect(one).not.toContain("account_id");
    expect(visibleColumns(false)).toContain("account_id");
    expect(visibleColumns(false)).not.toContain("running_balance_minor");
  });
});

describe("fitColumnWidths", () => {
  it("lets the memo column take up the room left over", () => {
    const widths = fitColumnWidths(one, {}, 1200);
    expect(widths.memo).toBe(140 + (1200 - 1034));
    expect(sum(widths)).toBe(1200);
  });

  it("takes an excess from the memo first, then the columns in order down to their minimums", () => {
    const widths = fitColumnWidths(one, {}, 942);
    expect(widths).toMatchObject({ memo: 100, date: 96, payee: 176, select: 32 });
    expect(sum(widths)).toBe(942);
  });

  it("never goes below the minimums, even when the container is narrower", () => {
    const widths = fitColumnWidths(one, {}, 300);
    expect(widths).toMatchObject({ select: 32, date: 96, payee: 150, cleared_status: 24 });
  });

  it("raises a stored width below its column's minimum", () => {
    expect(fitColumnWidths(one, { payee: 40 }, null).payee).toBe(150);
  });
});

describe("narrowWidths", () => {
  const all = visibleColumns(false);
  const drawn = (ids: readonly string[], container: number) =>
    narrowWidths(ids, fitColumnWidths(ids, {}, container), container);

  // The columns at their minimums need 818 px in either view; below that they give way in order:
  // memo, payee, category, account, out, in, balance, date.
  it.each([
    ["one account with room for the minimums", one, 818, { memo: 100, payee: 150, date: 96 }],
    ["the memo gives way first", one, 780, { memo: 62, payee: 150, category_id: 128 }],
    ["then the payee and the category", one, 680, { memo: 52, payee: 80, category_id: 108 }],
    [
      "the smallest window beside the open sidebar: the amounts, then the balance",
      one,
      562,
      { memo: 52, payee: 80, category_id: 72, outflow: 64, inflow: 64, running_balance_minor: 78 },
    ],
    ["the date last", one, 556, { running_balance_minor: 76, date: 92 }],
    [
      "all accounts: the account after the texts, before the amounts",
      all,
      556,
      { memo: 52, payee: 80, category_id: 72, account_id: 72, inflow: 64, date: 96 },
    ],
  ])("%s", (_name, ids, container, expected) => {
    const widths = drawn(ids, container);
    expect(widths).toMatchObject(expected);
    expect(widths).toMatchObject({ select: 32, cleared_status: 24 });
    expect(sum(widths)).toBe(Math.max(container, ids === one ? 552 : 548));
  });

  it("never goes below the floors: the table then scrolls", () => {
    expect(drawn(one, 400)).toMatchObject({
      memo: 52,
      payee: 80,
      date: 88,
      running_balance_minor: 76,
    });
    expect(sum(drawn(one, 400))).toBe(552);
  });

  it("leaves widths that fit, and an unmeasured container, as they are", () => {
    const fitted = fitColumnWidths(one, { payee: 300 }, 1200);
    expect(narrowWidths(one, fitted, 1200)).toEqual(fitted);
    const unmeasured = fitColumnWidths(one, {}, null);
    expect(narrowWidths(one, unmeasured, null)).toEqual(unmeasured);
  });

  it("tells when a column is drawn below its minimum", () => {
    expect(isNarrow(one, drawn(one, 818))).toBe(false);
    expect(isNarrow(one, drawn(one, 817))).toBe(true);
  });
});

describe("widthsToStore", () => {
  it("keeps only the widths that differ from the defaults, rounded", () => {
    expect(widthsToStore({ date: 104, memo: 211.6, payee: 220.2 })).toEqual({ memo: 212 });
  });

  it("compares stored widths key by key after rounding", () => {
    expect(sameWidths({ memo: 211.6 }, { memo: 212 })).toBe(true);
    expect(sameWidths({ memo: 212 }, { memo: 212, date: 100 })).toBe(false);
  });
});

describe("resizeColumn", () => {
  const start = fitColumnWidths(one, {}, null);

  it("takes a widening from the right-hand neighbour, down to its minimum and no further", () => {
    const widths = resizeColumn(one, start, "memo", 100);
    expect(widths).toMatchObject({ memo: 140 + 18, outflow: 92 });
    expect(sum(widths)).toBe(sum(start));
  });

  it("gives a narrowing to the neighbour, keeping the column at its minimum", () => {
    expect(resizeColumn(one, start, "payee", -500)).toMatchObject({ payee: 150, category_id: 240 });
  });

  it("only clamps the last column", () => {
    expect(resizeColumn(one, start, "cleared_status", 50).cleared_status).toBe(32);
  });
});

it("lays the widths out as one grid template", () => {
  expect(gridTemplate(["select", "memo"], { select: 32, memo: 140.4 })).toBe("32px 140px");
});
