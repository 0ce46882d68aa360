import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render } from "@testing-library/react";
import type { ReactNode } from "react";
import { vi } from "vitest";

import type { InjectedBridge } from "@/lib/native-bridge";
import type { CategoryDto, CategoryGroupDto, LedgerDto } from "@/types/api";
import { useAppState } from "@/stores/app-state";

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
    created_at: "2024-01-01T00:00:00.000Z",
    updated_at: "2024-01-01T00:00:00.000Z",
    ...overrides,
  } as LedgerDto;
}

export function group(
  id: string,
  name: string,
  categories: [string, string][],
  overrides: Partial<CategoryGroupDto> = {},
): CategoryGroupDto & { categories: CategoryDto[] } {
  return {
    id,
    ledger_id: LEDGER_ID,
    name,
    sort_order: Number(id.replace(/\D/g, "")) || 1,
    is_hidden: false,
    is_system_category_group: false,
    created_at: "",
    updated_at: "",
    ...overrides,
    categories: categories.map(([cid, cname], i) => ({
      id: cid,
      ledger_id: LEDGER_ID,
      group_id: id,
      name: cname,
      sort_order: i + 1,
      is_hidden: false,
      is_system_category: false,
      system_key: null,
      created_at: "",
      updated_at: "",
    })),
  };
}

export type Handler = (args: Record<string, unknown>) => unknown;

// A page bridge whose commands answer from `handlers` (a thrown value becomes the rejection);
// a command without a handler rejects as the program does for an unknown name.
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

export function commandsSent(invoke: ReturnType<typeof installBridge>): string[] {
  return invoke.mock.calls.map(([cmd]) => cmd);
}

// jsdom has neither; radix and cmdk call them.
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

export function renderWithLedger(ui: ReactNode) {
  useAppState.setState({ activeLedgerId: LEDGER_ID });
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return render(<QueryClientProvider client={client}>{ui}</QueryClientProvider>);
}
