import { describe, expect, it } from "vitest";

import { compareGroupNames, sortByLastUsed } from "@/lib/ordering";

describe("sortByLastUsed", () => {
  const ledgers = ["a", "b", "c", "d", "e"].map((id) => ({ id }));
  const ids = (items: { id: string }[]) => items.map((item) => item.id).join("");

  it.each([
    ["nothing used keeps the list order", {}, "abcde"],
    ["the latest first", { b: 100, d: 300, c: 200 }, "dcbae"],
    ["equal times keep the list order", { e: 50, b: 50, d: 50 }, "bdeac"],
    ["a just-opened ledger leads", { c: Date.now() }, "cabde"],
    ["unknown ids are ignored", { zz: 999 }, "abcde"],
  ])("%s", (_name, lastUsedAt: Record<string, number>, expected) => {
    expect(ids(sortByLastUsed(ledgers, lastUsedAt))).toBe(expected);
  });

  it("leaves the given list alone", () => {
    const list = [{ id: "x" }, { id: "y" }];
    sortByLastUsed(list, { y: 1 });
    expect(ids(list)).toBe("xy");
  });
});

describe("compareGroupNames", () => {
  it("puts Hidden Categories last and ignores case and accents otherwise", () => {
    const names = ["Hidden Categories", "Zoo", "bills", "Éducation", "apples", "hidden things"];
    expect([...names].sort(compareGroupNames)).toEqual([
      "apples",
      "bills",
      "Éducation",
      "hidden things",
      "Zoo",
      "Hidden Categories",
    ]);
  });

  it.each([
    ["Hidden Categories", "Zzz", 1],
    ["Zzz", "Hidden Categories", -1],
    ["Hidden Categories", "Hidden Categories", 0],
    ["école", "Ecole", 0],
    ["BILLS", "bills", 0],
    ["hidden categories", "Zoo", -1],
  ])("%j against %j → %i", (a, b, sign) => {
    expect(Math.sign(compareGroupNames(a, b))).toBe(sign);
  });
});
