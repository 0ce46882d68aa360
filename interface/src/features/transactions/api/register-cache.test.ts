import { QueryClient, QueryObserver } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";

import {
  keepRegisterRowsWithin,
  REGISTER_ROWS_META,
} from "@/features/transactions/api/register-cache";
import type { RegisterRowsData } from "@/lib/register/register-rows";

const list = (rows: number): RegisterRowsData => ({
  rows: new Array(rows).fill(null),
  minorUnit: 2,
  sequence: 1,
  logId: "log",
});

// A cache of register lists kept to 100 rows at least: `show` reads a list through an observer,
// as a register on screen does, and returns the function that takes it off the screen; `visit`
// shows a list and takes it off again.
function setUp() {
  vi.useFakeTimers();
  const client = new QueryClient();
  const stop = keepRegisterRowsWithin(client, 100);
  // Far short of the five minutes after which the cache drops an unused read itself.
  const settle = () => vi.advanceTimersByTimeAsync(10);
  const show = async (name: string, rows: number) => {
    const observer = new QueryObserver(client, {
      queryKey: ["transactions", name],
      queryFn: () => list(rows),
      meta: REGISTER_ROWS_META,
    });
    const unsubscribe = observer.subscribe(() => {});
    await settle();
    return async () => {
      unsubscribe();
      await settle();
    };
  };
  const visit = async (name: string, rows: number) => (await show(name, rows))();
  const held = () =>
    client
      .getQueryCache()
      .getAll()
      .map((query) => query.queryKey[1])
      .sort();
  return { client, stop, show, visit, held, settle };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("keepRegisterRowsWithin", () => {
  // Lists shown and left in turn, then one shown that stays: the lists still held.
  it.each<[string, Record<string, number>, number, string[]]>([
    ["lists within the limit together stay", { a: 40, b: 30 }, 30, ["a", "b", "c"]],
    ["lists go until the rest fits", { a: 40, b: 40 }, 30, ["b", "c"]],
    ["every list not shown goes beside one that fills the limit", { a: 5, b: 5 }, 100, ["c"]],
  ])("%s", async (_, earlier, rows, kept) => {
    const { show, visit, held } = setUp();
    for (const [name, count] of Object.entries(earlier)) await visit(name, count);
    await show("c", rows);
    expect(held()).toEqual(kept);
  });

  it("drops the list that left the screen longest ago first", async () => {
    const { show, held } = setUp();
    const hideA = await show("a", 40);
    const hideB = await show("b", 40);
    await hideB();
    await hideA();
    await show("c", 30);
    expect(held()).toEqual(["a", "c"]);
  });

  it("gives back a list larger than the limit as soon as it leaves the screen", async () => {
    const { show, visit, held } = setUp();
    await visit("a", 40);
    const hideAll = await show("all", 150);
    expect(held()).toEqual(["all"]);
    await hideAll();
    expect(held()).toEqual([]);
    await visit("b", 40);
    expect(held()).toEqual(["b"]);
  });

  it("keeps a list on screen, however large, and reads that are no list", async () => {
    const { client, show, held, settle } = setUp();
    client.setQueryData(["transactions", "summary"], { cleared_balance_minor: 0 });
    await show("a", 80);
    await show("b", 80);
    await settle();
    expect(held()).toEqual(["a", "b", "summary"]);
  });

  it("drops a list that leaves the screen while too much is held", async () => {
    const { show, held } = setUp();
    const hideA = await show("a", 80);
    await show("b", 80);
    await hideA();
    expect(held()).toEqual(["b"]);
  });

  it("does nothing once stopped", async () => {
    const { show, visit, held, stop } = setUp();
    await visit("a", 80);
    stop();
    await show("b", 80);
    expect(held()).toEqual(["a", "b"]);
  });
});
