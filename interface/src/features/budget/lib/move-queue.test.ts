import { describe, expect, it } from "vitest";

import { CategoryMoveQueue } from "@/features/budget/lib/move-queue";

function gate() {
  let open!: () => void;
  let fail!: (error: unknown) => void;
  const promise = new Promise<void>((resolve, reject) => {
    open = resolve;
    fail = reject;
  });
  return { promise, open, fail };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("CategoryMoveQueue", () => {
  it("runs one move at a time and keeps only the newest waiting move of a category", async () => {
    const queue = new CategoryMoveQueue();
    const ran: string[] = [];
    const first = gate();
    queue.enqueue("a", async () => {
      ran.push("a");
      await first.promise;
    });
    queue.enqueue("b", async () => void ran.push("b-old"));
    queue.enqueue("b", async () => void ran.push("b-new"));
    expect(queue.getState()).toEqual({ processing: "a", queued: ["b"] });

    first.open();
    await settle();
    expect(ran).toEqual(["a", "b-new"]);
    expect(queue.getState()).toEqual({ processing: null, queued: [] });
  });

  it("goes on with the next move after a failure, reporting it to that move alone", async () => {
    const queue = new CategoryMoveQueue();
    const outcomes: string[] = [];
    const first = gate();
    queue.enqueue(
      "a",
      () => first.promise,
      () => outcomes.push("a ok"),
      (error) => outcomes.push(`a failed: ${String(error)}`),
    );
    queue.enqueue(
      "b",
      async () => {},
      () => outcomes.push("b ok"),
    );
    first.fail("refused");
    await settle();
    expect(outcomes).toEqual(["a failed: refused", "b ok"]);
  });

  it("drops the waiting moves when cleared and lets the running one finish", async () => {
    const queue = new CategoryMoveQueue();
    const ran: string[] = [];
    const first = gate();
    queue.enqueue("a", () => first.promise.then(() => void ran.push("a")));
    queue.enqueue("b", async () => void ran.push("b"));
    queue.clear();
    expect(queue.getState().queued).toEqual([]);
    first.open();
    await settle();
    expect(ran).toEqual(["a"]);
  });

  it("tells its listeners of every change with a new state object", () => {
    const queue = new CategoryMoveQueue();
    const states: unknown[] = [];
    queue.subscribe(() => states.push(queue.getState()));
    queue.enqueue("a", () => new Promise(() => {}));
    queue.enqueue("b", async () => {});
    expect(states).toEqual([
      { processing: null, queued: ["a"] },
      { processing: "a", queued: [] },
      { processing: "a", queued: ["b"] },
    ]);
  });
});
