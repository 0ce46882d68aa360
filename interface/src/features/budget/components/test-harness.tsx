// The page around a budget component in tests: the common harness with the budget screen's
// display settings around it.
import type { QueryClient } from "@tanstack/react-query";
import { render } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import type { ReactNode } from "react";

import { DEFAULT_DISPLAY_SETTINGS, type DisplaySettings } from "@/lib/api/use-display-settings";
import { dataService } from "@/services/data-service";
import { useAppState } from "@/stores/app-state";
import { LEDGER_ID, newClient } from "@/test/page-harness";

import { BudgetDisplayContext } from "@/features/budget/components/amounts";

export {
  callsOf,
  installBridge,
  LEDGER_ID,
  ledger,
  newClient,
  stubLayoutApis,
  type Handler,
} from "@/test/page-harness";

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
