// The page around a component in tests: a bridge whose commands answer from handlers, a fresh
// data cache with an open ledger, the ledger record, and what jsdom lacks.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render } from "@testing-library/react";
import type { ReactNode } from "react";
import { vi } from "vitest";

import type { InjectedBridge } from "@/lib/native-bridge";
import { useAppState } from "@/stores/app-state";
import type { LedgerDto, ReportRowsDto, TransactionDto } from "@/types/api";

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

// A thrown value becomes the rejection; a command without a handler rejects as the program does
// for a name it does not know.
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

export function commandsSent(invoke: ReturnType<typeof installBridge>): string[] {
  return invoke.mock.calls.map(([cmd]) => cmd);
}

// jsdom has none of these; radix and cmdk call them.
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

export function renderInLedger(ui: ReactNode, client: QueryClient = newClient()) {
  useAppState.setState({ activeLedgerId: LEDGER_ID });
  return { ...render(<QueryClientProvider client={client}>{ui}</QueryClientProvider>), client };
}

// A list reply in the compact form the register reads: the records' keys once, each record as
// an array of its values.
export function compactList(records: readonly object[] = []) {
  const columns = Object.keys(records[0] ?? {});
  return {
    columns,
    rows: records.map((r) => columns.map((c) => (r as Record<string, unknown>)[c] ?? null)),
    dictionaries: {},
    pagination: { current_page: 1, total_pages: 1, total_count: records.length, per_page: 0 },
    sequence: 1,
    log_id: "log",
  };
}

// A transaction_report_rows reply of records given newest first, as the core lists them.
export function reportRowsReply(records: readonly TransactionDto[] = []): ReportRowsDto {
  const texts = () => {
    const list: string[] = [];
    return {
      list,
      of(text: string) {
        if (!list.includes(text)) list.push(text);
        return list.indexOf(text);
      },
    };
  };
  const [dates, accounts, categories] = [texts(), texts(), texts()];
  return {
    date: records.map((r) => dates.of(r.date)),
    account: records.map((r) => accounts.of(r.account_id)),
    category: records.map((r) => (r.category_id === null ? -1 : categories.of(r.category_id))),
    dates: dates.list,
    accounts: accounts.list,
    categories: categories.list,
    amount_minor: records.map((r) => r.amount_minor),
    budget_impact: records.map((r) => (r.budget_impact ? 1 : 0)),
    running_balance_minor: records.map((r) => r.running_balance_minor ?? 0),
  };
}
