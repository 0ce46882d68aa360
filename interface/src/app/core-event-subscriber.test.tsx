import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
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
    expect(client.getQueryState(["accounts", "all", "l1"])?.isInvalidated).toBe(true);
    expect(client.getQueryState(["accounts", "all", "l2"])?.isInvalidated).toBe(false);

    await act(async () => useAppState.setState({ activeLedgerId: "l2" }));
    expect(fake.subscribed()).toBe(10);
    client.setQueryData(["accounts", "all", "l1"], []);
    await act(async () => fake.emit("transaction_created", { transaction: {} }));
    expect(client.getQueryState(["accounts", "all", "l1"])?.isInvalidated).toBe(false);
    expect(client.getQueryState(["accounts", "all", "l2"])?.isInvalidated).toBe(true);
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
