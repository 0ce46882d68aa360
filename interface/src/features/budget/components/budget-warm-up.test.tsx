import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  RouterProvider,
} from "@tanstack/react-router";
import type { QueryClient } from "@tanstack/react-query";
import { act, cleanup, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { BudgetWarmUp } from "@/features/budget/components/budget-warm-up";
import { categoryGroupKeys } from "@/lib/query-keys";
import { afterDrawing, readsSettled } from "@/lib/reads-settled";
import { categoryGroups } from "@/test/register-harness";
import {
  callsOf,
  installBridge,
  LEDGER_ID,
  ledger,
  renderInLedger,
  stubLayoutApis,
} from "@/features/budget/components/test-harness";

function renderFrame(path: string) {
  const invoke = installBridge({
    ledger_get: () => ledger(),
    category_group_list: () => categoryGroups(),
    category_list: () => [],
    budget_get_month_range: () => [],
  });
  const frame = document.createElement("div");
  document.body.append(frame);
  const rootRoute = createRootRoute({
    component: () => <BudgetWarmUp frame={frame} className="" />,
  });
  const router = createRouter({
    routeTree: rootRoute.addChildren(
      ["/budget", "/reports", "/accounts/all"].map((p) =>
        createRoute({ getParentRoute: () => rootRoute, path: p }),
      ),
    ),
    history: createMemoryHistory({ initialEntries: [path] }),
  });
  const { client } = renderInLedger(<RouterProvider router={router} />);
  return { invoke, client, router };
}

const warmUpBox = () => document.querySelector("[data-budget-warm-up]");

const settle = async (client: QueryClient) => {
  await readsSettled(client);
  await afterDrawing();
};

describe("the budget drawn out of sight while another screen is shown", () => {
  beforeEach(stubLayoutApis);
  afterEach(cleanup);

  it("draws the grid once, then leaves only its reads behind", async () => {
    const { client, invoke, router } = renderFrame("/reports");
    await waitFor(
      () => expect(warmUpBox()?.querySelector('[role="table"][aria-label="Budget"]')).toBeTruthy(),
      { timeout: 10000 },
    );
    expect(warmUpBox()!.hasAttribute("inert")).toBe(true);
    await waitFor(() => expect(warmUpBox()).toBeNull(), { timeout: 10000 });
    expect(client.getQueryData(categoryGroupKeys.list(LEDGER_ID, true))).toBeDefined();

    const reads = callsOf(invoke, "category_group_list").length;
    await act(() => router.navigate({ to: "/accounts/all" }));
    await settle(client);
    expect(warmUpBox()).toBeNull();
    expect(callsOf(invoke, "category_group_list").length).toBe(reads);
  });

  it("gives way at the first key press, for good", async () => {
    const { client, router } = renderFrame("/reports");
    await waitFor(() => expect(warmUpBox()).not.toBeNull());
    await userEvent.keyboard("a");
    expect(warmUpBox()).toBeNull();

    await act(() => router.navigate({ to: "/accounts/all" }));
    await settle(client);
    expect(warmUpBox()).toBeNull();
  });

  it("is not needed once the budget has been shown", async () => {
    const { client, invoke, router } = renderFrame("/budget");
    await settle(client);
    await act(() => router.navigate({ to: "/reports" }));
    await settle(client);
    expect(warmUpBox()).toBeNull();
    expect(callsOf(invoke, "category_group_list")).toEqual([]);
  });
});
