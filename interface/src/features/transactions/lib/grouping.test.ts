import { describe, expect, it } from "vitest";

import {
  buildRegisterList,
  monthLabel,
  netMinor,
  transactionCountLabel,
  type MonthHeaderItem,
} from "@/features/transactions/lib/grouping";
import { row } from "@/test/register-fixtures";

function items(list: ReturnType<typeof buildRegisterList>) {
  return Array.from({ length: list.length }, (_, i) => list.at(i));
}

describe("buildRegisterList", () => {
  const rows = [
    row({ id: "m1", date: "2025-03-20", amount_minor: -1500 }),
    row({ id: "m2", date: "2025-03-02", amount_minor: 4000 }),
    row({ id: "f1", date: "2025-02-11", amount_minor: -250 }),
  ];

  it("heads each month's run with its count and sums", () => {
    const list = buildRegisterList(rows, "month", null);
    const all = items(list);
    expect(all.map((i) => i.kind)).toEqual(["month", "row", "row", "month", "row"]);
    const march = all[0] as MonthHeaderItem;
    expect(march).toMatchObject({ month: "2025-03", count: 2, outMinor: 1500, inMinor: 4000 });
    expect(netMinor(march)).toBe(2500);
    expect(all.map((i) => list.keyAt(all.indexOf(i)))).toEqual(all.map((i) => i.key));
  });

  it("gives a month met again after another its own header and key", () => {
    const byAmount = [rows[0]!, rows[2]!, rows[1]!];
    const list = buildRegisterList(byAmount, "month", null);
    const headers = items(list).filter((i) => i.kind === "month");
    expect(headers.map((h) => h.key)).toEqual([
      "month-2025-03-0",
      "month-2025-02-1",
      "month-2025-03-2",
    ]);
  });

  it("puts the edited row in place, shading by one running index", () => {
    const list = buildRegisterList(rows, "month", "f1");
    expect(list.editIndex).toBe(4);
    expect(list.at(4)).toMatchObject({ kind: "edit", key: "edit-f1", index: 2 });
    expect(list.kindAt(4)).toBe("edit");
  });

  it("has no headers without grouping", () => {
    const list = buildRegisterList(rows, "none", "m2");
    expect(items(list).map((i) => i.key)).toEqual(["m1", "edit-m2", "f1"]);
  });

  it("never edits a generated row", () => {
    const generated = [row({ id: "g", loan_interest_posting_id: "p" })];
    expect(buildRegisterList(generated, "none", "g").editIndex).toBe(-1);
  });
});

describe("labels", () => {
  it("names months and counts rows", () => {
    expect(monthLabel("2025-03")).toBe("March 2025");
    expect(transactionCountLabel(1, "comma_dot")).toBe("1 txn");
    expect(transactionCountLabel(12, "comma_dot")).toBe("12 txns");
    expect(transactionCountLabel(1200, "dot_comma")).toBe("1.200 txns");
  });
});
