// The page around a budget component in tests: a fresh cache, an open ledger and a bridge whose
// commands answer from handlers.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render } from "@testing-library/react";
import type { ReactNode } from "react";
import { vi } from "vitest";

import {
  DEFAULT_DISPLAY_SETTINGS,
  type DisplaySettings,
} from "@/features/ledgers/api/use-display-settings";
import type { InjectedBridge } from "@/lib/native-bridge";
import { dataService } from "@/services/data-service";
import { useAppState } from "@/stores/app-state";
import type { LedgerDto } from "@/types/api";

import { BudgetDisplayContext } from "@/features/budget/components/amounts";

export const LEDGER_ID = "ledger-1";

export function ledger(overrides: Partial<LedgerDto> = {}): LedgerDto {
  return {
    id: LEDGER_ID,
    name: "Home",
    description: null,
    currency: "USD",
    currency_name: "US Dollar",
    currency_symbol: "$",
    currency_minor_unit: 2,
    demo: false,
    date_format: "MDY",
    number_format: "comma_dot",
    setup_status: "ready",
    created_at: "",
    updated_at: "",
    ...overrides,
  };
}

export type Handler = (args: Record<string, unknown>) => unknown;

// A command without a handler rejects as the program does for an unknown name.
export function installBridge(handlers: Record<string, Handler>) {
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
    const handler = handlers[cmd];
    if (!handler) throw `unknown command ${cmd}`;
    return handler(args);
  });
  window.__QM__ = {
    invoke,
    listen: () => () => {},
    dispatch: () => {},
    dialogOpen: async () => null,
    dialogSave: async () => null,
    dialogMessage: async () => true,
    openUrl: async () => {},
  } satisfies InjectedBridge;
  return invoke;
}

export function callsOf(invoke: ReturnType<typeof installBridge>, cmd: string) {
  return invoke.mock.calls.filter(([name]) => name === cmd).map(([, args]) => args);
}

// jsdom has none of these; radix calls them.
export function stubLayoutApis() {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  Element.prototype.scrollIntoView ??= () => {};
  Element.prototype.hasPointerCapture ??= () => false;
  Element.prototype.releasePointerCapture ??= () => {};
}

export function newClient() {
  return new QueryClient({ defaultOptions: { queries: { retry: false } } });
}

export function openLedger() {
  useAppState.setState({ activeLedgerId: LEDGER_ID });
  dataService.forgetLedger(LEDGER_ID);
}

export function renderInLedger(
  ui: ReactNode,
  {
    client = newClient(),
    display = {},
  }: { client?: QueryClient; display?: Partial<DisplaySettings> } = {},
) {
  openLedger();
  const settings = { ...DEFAULT_DISPLAY_SETTINGS, ...display };
  const result = render(
    <QueryClientProvider client={client}>
      <BudgetDisplayContext.Provider value={settings}>{ui}</BudgetDisplayContext.Provider>
    </QueryClientProvider>,
  );
  return { ...result, client };
}
