import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { LedgerListScreen } from "@/features/ledgers/components/ledger-list-screen";
import type { InjectedBridge } from "@/lib/native-bridge";
import { useAppState } from "@/stores/app-state";

vi.mock("@tanstack/react-router", () => ({ useNavigate: () => vi.fn() }));

let listReply: () => Promise<unknown>;
const invoke = vi.fn(async (cmd: string) => {
  switch (cmd) {
    case "ledger_list":
      return listReply();
    case "ledger_stats_list":
      return [];
    case "app_check_for_updates":
      return { status: "up_to_date", latest_version: "1.0.0", download_url: null };
    case "app_get_info":
      return { version: "1.0.0", environment: "test", identifier: "qm" };
    default:
      throw new Error(`unexpected command ${cmd}`);
  }
});

beforeEach(() => {
  vi.clearAllMocks();
  window.__QM__ = { invoke, listen: () => () => {} } as unknown as InjectedBridge;
  useAppState.setState({ activeLedgerId: null, ledgerLastUsedAt: {} });
});

afterEach(() => {
  cleanup();
  delete window.__QM__;
});

describe("LedgerListScreen", () => {
  it("shows why the list could not be read, and reads it again on request", async () => {
    listReply = () => Promise.reject({ code: "storage_error", message: "database is locked" });
    render(
      <QueryClientProvider
        client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}
      >
        <LedgerListScreen />
      </QueryClientProvider>,
    );

    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("database is locked");
    // The way out of a broken data folder (restore, reset) stays reachable.
    expect(screen.getByRole("button", { name: "App Settings" })).toBeTruthy();

    listReply = async () => [];
    await userEvent.click(screen.getByRole("button", { name: "Try Again" }));

    expect(await screen.findByText("No budgets yet")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
