import { describe, expect, it } from "vitest";

import { orderLedgerList } from "@/features/ledgers/lib/ledger-order";

const DAY = 86_400_000;
const NOW = 1_760_000_000_000;

// As ledger_list gives them: oldest first.
const A = { id: "a" };
const B = { id: "b" };
const C = { id: "c" };
const ids = (items: { id: string }[]) => items.map((l) => l.id);

describe("orderLedgerList", () => {
  it("puts the open ledger on top and the others by last use, never-opened last", () => {
    const order = orderLedgerList([A, B, C], "c", { c: NOW, a: NOW - DAY });
    expect(order.current).toBe(C);
    expect(ids(order.others)).toEqual(["a", "b"]);
  });

  it("keeps the list's order for ledgers with equal times, none at all included", () => {
    const order = orderLedgerList([A, B, C], "a", { a: NOW, b: NOW - DAY, c: NOW - DAY });
    expect(ids(order.others)).toEqual(["b", "c"]);
    expect(ids(orderLedgerList([A, B, C], "b", {}).others)).toEqual(["a", "c"]);
  });

  it.each([
    ["no ledger is open", null],
    ["the open ledger is no longer listed", "gone"],
  ])("shows everything in the list's order when %s", (_case, activeId) => {
    const order = orderLedgerList([A, B, C], activeId, { c: NOW, b: NOW - DAY });
    expect(order.current).toBeNull();
    expect(ids(order.others)).toEqual(["a", "b", "c"]);
  });
});
