import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  RouterProvider,
} from "@tanstack/react-router";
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

// In order: the first warm-up that ends drawn marks the budget drawn for the whole page.
describe("the budget drawn out of sight while another screen is shown", () => {
  beforeEach(stubLayoutApis);
  afterEach(cleanup);

  it("gives way at the first key press, and starts again on the next screen", async () => {
    const { router } = renderFrame("/reports");
    await waitFor(() => expect(warmUpBox()).not.toBeNull());
    expect(warmUpBox()!.hasAttribute("inert")).toBe(true);
    await userEvent.keyboard("a");
    expect(warmUpBox()).toBeNull();

    await act(() => router.navigate({ to: "/accounts/all" }));
    await waitFor(() => expect(warmUpBox()).not.toBeNull());
    await userEvent.keyboard("a");
    expect(warmUpBox()).toBeNull();
  });

  it("draws the grid once, then leaves only its reads behind, for the whole page", async () => {
    const { client } = renderFrame("/reports");
    await waitFor(
      () => expect(warmUpBox()?.querySelector('[role="table"][aria-label="Budget"]')).toBeTruthy(),
      { timeout: 10000 },
    );
    await waitFor(() => expect(warmUpBox()).toBeNull(), { timeout: 10000 });
    expect(client.getQueryData(categoryGroupKeys.list(LEDGER_ID, true))).toBeDefined();
    cleanup();

    const again = renderFrame("/reports");
    await readsSettled(again.client);
    await afterDrawing();
    expect(warmUpBox()).toBeNull();
    expect(callsOf(again.invoke, "category_group_list")).toEqual([]);
  });
});
