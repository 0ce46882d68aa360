import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  RouterProvider,
} from "@tanstack/react-router";
import { cleanup, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { SidebarAccountList } from "@/features/accounts/components/sidebar-account-list";
import {
  installBridge,
  ledger,
  renderWithLedger,
  stubLayoutApis,
  type Handler,
} from "@/features/accounts/components/test-harness";
import { COLLAPSED_GROUPS_KEY } from "@/features/accounts/lib/sidebar-storage";
import type { AccountDto, AccountType } from "@/types/api";

beforeEach(() => {
  stubLayoutApis();
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  document.body.style.pointerEvents = "";
});

function account(id: string, name: string, type: AccountType, minor: number, closed = false) {
  return {
    id,
    ledger_id: "ledger-1",
    name,
    account_type: type,
    closed_at: closed ? "2024-01-01T00:00:00.000Z" : null,
    transfer_category_id: null,
    current_balance_minor: minor,
    created_at: "",
    updated_at: "",
  } satisfies AccountDto;
}

function renderSidebar(handlers: Record<string, Handler>, path = "/budget") {
  installBridge({ ledger_get: () => ledger(), ...handlers });
  const onSelect = vi.fn();
  const rootRoute = createRootRoute({
    component: () => <SidebarAccountList selectedAccountId="given" onSelect={onSelect} />,
  });
  const router = createRouter({
    routeTree: rootRoute.addChildren([
      createRoute({ getParentRoute: () => rootRoute, path: "/budget" }),
      createRoute({ getParentRoute: () => rootRoute, path: "/accounts/all" }),
      createRoute({ getParentRoute: () => rootRoute, path: "/accounts/$accountId" }),
    ]),
    history: createMemoryHistory({ initialEntries: [path] }),
  });
  renderWithLedger(<RouterProvider router={router} />);
  return { router, onSelect };
}

// Accessible names here join the spans of a row without blanks: "CASH$10.00".
describe("SidebarAccountList", () => {
  it("lists the groups, keeps a stored collapsed group folded and the closed section open", async () => {
    localStorage.setItem(COLLAPSED_GROUPS_KEY, JSON.stringify({ credit: true }));
    renderSidebar({
      account_list: () => [
        account("c1", "Savings", "cash", 1050),
        account("c2", "Checking", "cash", -50),
        account("k1", "Visa", "credit", -2000),
        account("x1", "Old card", "credit", 0, true),
      ],
    });

    const cash = await screen.findByRole("button", { name: "CASH$10.00" });
    expect(cash.getAttribute("aria-expanded")).toBe("true");
    expect(
      screen.getAllByRole("button", { name: /^(Checking|Savings)/ }).map((b) => b.textContent),
    ).toEqual(["Checking-$0.50", "Savings$10.50"]);
    expect(
      screen.getByRole("button", { name: "CREDIT-$20.00" }).getAttribute("aria-expanded"),
    ).toBe("false");
    expect(screen.queryByRole("button", { name: /^Visa/ })).toBeNull();
    expect(screen.getByRole("button", { name: "CLOSED1" }).getAttribute("aria-expanded")).toBe(
      "true",
    );
    expect(screen.getByRole("button", { name: "Old card$0.00" })).toBeTruthy();

    await userEvent.click(screen.getByRole("button", { name: "CLOSED1" }));
    expect(screen.queryByRole("button", { name: /^Old card/ })).toBeNull();
    expect(localStorage.getItem("sidebar-closed-accounts-expanded")).toBe("false");
  });

  it("highlights the route's account, else the caller's, and opens a register on click", async () => {
    const { router, onSelect } = renderSidebar(
      {
        account_list: () => [
          account("a", "Alpha", "cash", 0),
          account("given", "Given", "cash", 0),
        ],
      },
      "/accounts/a",
    );

    const alpha = await screen.findByRole("button", { name: "Alpha$0.00" });
    expect(alpha.getAttribute("aria-current")).toBe("page");
    await router.navigate({ to: "/budget" });
    await waitFor(() =>
      expect(screen.getByRole("button", { name: "Given$0.00" }).getAttribute("aria-current")).toBe(
        "page",
      ),
    );

    await userEvent.click(alpha);
    await waitFor(() => expect(router.state.location.pathname).toBe("/accounts/a"));
    expect(onSelect).toHaveBeenCalledWith("a");
  });

  it.each([
    ["no accounts", () => [], "No accounts yet"],
    [
      "a failed read",
      () => {
        throw { code: "storage_error", message: "database is locked" };
      },
      "database is locked",
    ],
  ])("with %s says so and still offers Add Account", async (_case, list, text) => {
    renderSidebar({ account_list: list });

    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Add Account" })).toBeTruthy();
  });

  it("reads again from the error state", async () => {
    let reads = 0;
    renderSidebar({
      account_list: () => {
        reads += 1;
        if (reads === 1) throw "The native bridge is not available";
        return [account("a", "Alpha", "cash", 0)];
      },
    });

    await userEvent.click(await screen.findByRole("button", { name: "Try again" }));

    expect(await screen.findByRole("button", { name: "Alpha$0.00" })).toBeTruthy();
  });
});
