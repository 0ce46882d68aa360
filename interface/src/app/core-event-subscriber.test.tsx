import { QueryClient, QueryClientProvider, QueryObserver } from "@tanstack/react-query";
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { CoreEventSubscriber } from "@/app/core-event-subscriber";
import type { InjectedBridge } from "@/lib/native-bridge";
import { useAppState } from "@/stores/app-state";

// A bridge that counts live subscriptions and delivers events to them.
function deferredBridge() {
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  let subscribed = 0;
  const bridge = {
    listen: vi.fn((name: string, handler: (payload: unknown) => void) => {
      const set = handlers.get(name) ?? new Set();
      handlers.set(name, set);
      set.add(handler);
      subscribed += 1;
      return () => {
        set.delete(handler);
        subscribed -= 1;
      };
    }),
  };
  return {
    install() {
      window.__QM__ = bridge as unknown as InjectedBridge;
    },
    emit(name: string, payload: unknown) {
      for (const handler of handlers.get(name) ?? []) handler(payload);
    },
    subscribed: () => subscribed,
    listenCalls: () => bridge.listen.mock.calls.length,
  };
}

// The events of one delivery are handled on the next task.
const eventsHandled = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

afterEach(() => {
  cleanup();
  delete window.__QM__;
  useAppState.setState({ activeLedgerId: null });
});

describe("CoreEventSubscriber", () => {
  it("subscribes to nothing without an open ledger", () => {
    const fake = deferredBridge();
    fake.install();
    render(
      <QueryClientProvider client={new QueryClient()}>
        <CoreEventSubscriber>{null}</CoreEventSubscriber>
      </QueryClientProvider>,
    );
    expect(fake.listenCalls()).toBe(0);
  });

  it("marks the open ledger's reads stale and lets go of the old ledger on a switch", async () => {
    const fake = deferredBridge();
    fake.install();
    const client = new QueryClient();
    client.setQueryData(["accounts", "all", "l1"], []);
    client.setQueryData(["accounts", "all", "l2"], []);
    useAppState.setState({ activeLedgerId: "l1" });
    render(
      <QueryClientProvider client={client}>
        <CoreEventSubscriber>{null}</CoreEventSubscriber>
      </QueryClientProvider>,
    );
    await act(async () => {});
    expect(fake.subscribed()).toBe(10);

    await act(async () => fake.emit("running_balances_updated", { account_id: "a1" }));
    await eventsHandled();
    expect(client.getQueryState(["accounts", "all", "l1"])?.isInvalidated).toBe(true);
    expect(client.getQueryState(["accounts", "all", "l2"])?.isInvalidated).toBe(false);

    await act(async () => useAppState.setState({ activeLedgerId: "l2" }));
    expect(fake.subscribed()).toBe(10);
    client.setQueryData(["accounts", "all", "l1"], []);
    await act(async () => fake.emit("transaction_created", { transaction: {} }));
    await eventsHandled();
    expect(client.getQueryState(["accounts", "all", "l1"])?.isInvalidated).toBe(false);
    expect(client.getQueryState(["accounts", "all", "l2"])?.isInvalidated).toBe(true);
  });

  it("reads once for the events that come together, and again what was on its way before", async () => {
    const fake = deferredBridge();
    fake.install();
    const client = new QueryClient();
    useAppState.setState({ activeLedgerId: "l1" });
    const answers: (() => void)[] = [];
    let reads = 0;
    const observer = new QueryObserver(client, {
      queryKey: ["accounts", "all", "l1"],
      queryFn: () => {
        reads += 1;
        return new Promise<never[]>((resolve) => answers.push(() => resolve([])));
      },
    });
    const stop = observer.subscribe(() => {});
    render(
      <QueryClientProvider client={client}>
        <CoreEventSubscriber>{null}</CoreEventSubscriber>
      </QueryClientProvider>,
    );
    await act(async () => {});
    await act(async () => answers.forEach((answer) => answer()));
    const refetch = () => void client.refetchQueries({ queryKey: ["accounts", "all", "l1"] });
    await act(async () => refetch());
    expect(reads).toBe(2);

    // On its way when the events came: it may have been answered before the write.
    await act(async () => {
      fake.emit("running_balances_updated", { account_id: "a1" });
      fake.emit("transaction_created", { transaction: {} });
    });
    await eventsHandled();
    expect(reads).toBe(3);
    await act(async () => answers.forEach((answer) => answer()));

    // Sent after the first of the events came (as a write's own refresh does): joined.
    await act(async () => {
      fake.emit("running_balances_updated", { account_id: "a1" });
      refetch();
      fake.emit("transaction_created", { transaction: {} });
    });
    await eventsHandled();
    expect(reads).toBe(4);
    stop();
  });

  it("asks for the rows before the other reads a write made stale", async () => {
    const fake = deferredBridge();
    fake.install();
    const client = new QueryClient();
    useAppState.setState({ activeLedgerId: "l1" });
    const asked: string[] = [];
    // The sidebar's accounts were read first, so the cache holds them before the rows.
    const watched = [
      ["accounts", "all", "l1"],
      ["transactions", "l1", "account", "a1"],
    ].map((queryKey) => {
      const observer = new QueryObserver(client, {
        queryKey,
        queryFn: () => {
          asked.push(String(queryKey[0]));
          return Promise.resolve([]);
        },
      });
      return observer.subscribe(() => {});
    });
    render(
      <QueryClientProvider client={client}>
        <CoreEventSubscriber>{null}</CoreEventSubscriber>
      </QueryClientProvider>,
    );
    await act(async () => {});
    asked.length = 0;

    await act(async () => {
      fake.emit("running_balances_updated", { account_id: "a1" });
      fake.emit("transaction_created", { transaction: { account_id: "a1" } });
    });
    await eventsHandled();
    expect(asked).toEqual(["transactions", "accounts"]);
    watched.forEach((stop) => stop());
  });

  it("undoes subscriptions that complete after the ledger changed", async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    let live = 0;
    const handlers: ((payload: unknown) => void)[] = [];
    window.__QM__ = {
      listen: (_name: string, handler: (payload: unknown) => void) => {
        handlers.push(handler);
        live += 1;
        return () => (live -= 1);
      },
    } as unknown as InjectedBridge;
    // Subscriptions resolve only once the gate opens.
    const { bridge } = await import("@/lib/native-bridge");
    const listen = bridge.listen.bind(bridge);
    const spy = vi
      .spyOn(bridge, "listen")
      .mockImplementation((name, handler) => gate.then(() => listen(name, handler)));

    const client = new QueryClient();
    client.setQueryData(["budgets", "l1"], 1);
    useAppState.setState({ activeLedgerId: "l1" });
    const view = render(
      <QueryClientProvider client={client}>
        <CoreEventSubscriber>{null}</CoreEventSubscriber>
      </QueryClientProvider>,
    );
    view.unmount();
    await act(async () => release());
    await act(async () => {});
    expect(spy).toHaveBeenCalledTimes(10);
    expect(live).toBe(0);
    for (const handler of handlers) handler({ ledger_id: "l1" });
    expect(client.getQueryState(["budgets", "l1"])?.isInvalidated).toBe(false);
  });
});
