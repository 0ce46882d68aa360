import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render } from "@testing-library/react";
import type { ReactNode } from "react";
import { vi } from "vitest";

import type { InjectedBridge } from "@/lib/native-bridge";
import { useAppState } from "@/stores/app-state";
import type { CategoryGroupDto, LedgerDto } from "@/types/api";
import { LEDGER } from "@/features/transactions/test/fixtures";

export type Handler = (args: Record<string, unknown>) => unknown;

// Commands answer from `handlers`; a thrown value becomes the rejection, and a command without a
// handler rejects as the program does for a name it does not know.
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

export function renderInLedger(ui: ReactNode) {
  useAppState.setState({ activeLedgerId: LEDGER });
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return render(<QueryClientProvider client={client}>{ui}</QueryClientProvider>);
}

export const ledgerRecord: LedgerDto = {
  id: LEDGER,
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
};

export function categoryGroups(): CategoryGroupDto[] {
  const category = (
    id: string,
    name: string,
    groupId: string,
    systemKey: string | null = null,
  ) => ({
    id,
    ledger_id: LEDGER,
    group_id: groupId,
    name,
    sort_order: 1,
    is_hidden: false,
    is_system_category: systemKey !== null,
    system_key: systemKey,
    created_at: "",
    updated_at: "",
  });
  return [
    {
      id: "sys",
      ledger_id: LEDGER,
      name: "Account Activity",
      sort_order: 0,
      is_hidden: false,
      is_system_category_group: true,
      categories: [
        category("inflow", "Available to Budget", "sys", "inflow"),
        category("transfer", "Transfer", "sys", "transfer"),
      ],
      created_at: "",
      updated_at: "",
    },
    {
      id: "everyday",
      ledger_id: LEDGER,
      name: "Everyday",
      sort_order: 1,
      is_hidden: false,
      is_system_category_group: false,
      categories: [category("food", "Groceries", "everyday")],
      created_at: "",
      updated_at: "",
    },
  ];
}
