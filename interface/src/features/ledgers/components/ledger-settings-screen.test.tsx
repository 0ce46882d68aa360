import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { LedgerSettingsScreen } from "@/features/ledgers/components/ledger-settings-screen";
import type { InjectedBridge } from "@/lib/native-bridge";
import { useAppState } from "@/stores/app-state";
import type { CurrencyDto, LedgerDto } from "@/types/api";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

const CURRENCIES: CurrencyDto[] = [
  { code: "USD", name: "United States Dollar", symbol: "$", minor_unit: 2 },
  { code: "JPY", name: "Japanese Yen", symbol: "¥", minor_unit: 0 },
];

function ledger(changes: Partial<LedgerDto> = {}): LedgerDto {
  return {
    id: "l1",
    name: "Household",
    description: null,
    currency: "USD",
    currency_name: "United States Dollar",
    currency_symbol: "$",
    currency_minor_unit: 2,
    demo: false,
    date_format: "MDY",
    number_format: "comma_dot",
    setup_status: "ready",
    created_at: "2026-01-01T00:00:00.000Z",
    updated_at: "2026-01-01T00:00:00.000Z",
    ...changes,
  };
}

let stored: LedgerDto;
const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
  switch (cmd) {
    case "ledger_list":
      return [stored];
    case "currency_list":
      return CURRENCIES;
    case "ledger_update_preferences":
      stored = { ...stored, ...(args.input as Partial<LedgerDto>) };
      return stored;
    default:
      throw new Error(`unexpected command ${cmd}`);
  }
});

beforeAll(() => {
  // The currency list (cmdk) and its popover measure and scroll, which jsdom cannot.
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
  Element.prototype.scrollIntoView ??= () => {};
});

beforeEach(() => {
  vi.clearAllMocks();
  stored = ledger();
  window.__QM__ = { invoke, listen: () => () => {} } as unknown as InjectedBridge;
  useAppState.setState({ activeLedgerId: "l1" });
});

afterEach(() => {
  cleanup();
  delete window.__QM__;
  useAppState.setState({ activeLedgerId: null });
  document.body.style.pointerEvents = "";
});

async function renderSettings() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <LedgerSettingsScreen />
    </QueryClientProvider>,
  );
  const name = await screen.findByLabelText<HTMLInputElement>("Budget Name");
  const save = screen.getByRole<HTMLButtonElement>("button", { name: "Save Changes" });
  const preview = () => within(screen.getByRole("group", { name: "Preview" })).getByRole("status");
  return { name, save, preview };
}

describe("LedgerSettingsScreen", () => {
  it("enables Save only once something is edited and the name is not blank", async () => {
    const { name, save } = await renderSettings();
    expect(save.disabled).toBe(true);

    await userEvent.type(name, " 2");
    expect(save.disabled).toBe(false);

    await userEvent.clear(name);
    expect(save.disabled).toBe(true);
    await userEvent.type(name, "   ");
    expect(save.disabled).toBe(true);
  });

  it("previews a newly chosen currency with its own digits and allows saving it", async () => {
    const { save, preview } = await renderSettings();
    expect(preview().textContent).toBe("$1,234.56");

    await userEvent.click(screen.getByRole("combobox", { name: "Currency" }));
    await userEvent.click(await screen.findByRole("option", { name: "JPY - Japanese Yen (¥)" }));

    expect(preview().textContent).toBe("¥1,235");
    expect(save.disabled).toBe(false);
  });

  it("saves the trimmed name, reports it and is unchanged again afterwards", async () => {
    const { name, save } = await renderSettings();

    await userEvent.clear(name);
    await userEvent.type(name, "  Home  ");
    await userEvent.click(save);

    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("Budget settings saved"));
    expect(invoke).toHaveBeenCalledWith("ledger_update_preferences", {
      id: "l1",
      input: { name: "Home", currency: "USD", date_format: "MDY", number_format: "comma_dot" },
    });
    await waitFor(() => expect(name.value).toBe("Home"));
    expect(save.disabled).toBe(true);
    expect(screen.getByText("Manage settings and data tools for Home.")).toBeTruthy();
  });
});
