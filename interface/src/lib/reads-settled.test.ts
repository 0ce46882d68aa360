import { QueryClient } from "@tanstack/react-query";
import { describe, expect, it } from "vitest";

import { holdDrawing, readsSettled } from "@/lib/reads-settled";

const later = <T>(ms: number, value: T) =>
  new Promise<T>((resolve) => setTimeout(() => resolve(value), ms));

describe("readsSettled", () => {
  it("waits for a read that another read starts once it is back, and for the sidebar's snapshot", async () => {
    const client = new QueryClient();
    const order: string[] = [];
    // The categories come back first; the months they unlock are asked for only in the turn after
    // (when the screen that needs them has rendered), and take longer than the sidebar's wait.
    void client
      .fetchQuery({ queryKey: ["groups"], queryFn: () => later(10, "groups") })
      .then(() => {
        order.push("groups");
        setTimeout(() => {
          void client
            .fetchQuery({ queryKey: ["months"], queryFn: () => later(250, "months") })
            .then(() => {
              order.push("months");
              const release = holdDrawing();
              setTimeout(() => {
                order.push("snapshot");
                release();
                release();
              }, 30);
            });
        });
      });

    await readsSettled(client);
    order.push("settled");
    expect(order).toEqual(["groups", "months", "snapshot", "settled"]);
  });

  it("resolves after a turn and a frame when nothing is on its way", async () => {
    const client = new QueryClient();
    let settled = false;
    void readsSettled(client).then(() => (settled = true));
    expect(settled).toBe(false);
    await later(100, null);
    expect(settled).toBe(true);
  });
});
