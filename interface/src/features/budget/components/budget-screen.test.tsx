import { cleanup, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { BudgetScreen } from "@/features/budget/components/budget-screen";
import { readsSettled } from "@/lib/reads-settled";
import { categoryGroups } from "@/test/register-harness";
import {
  callsOf,
  installBridge,
  ledger,
  renderInLedger,
  stubLayoutApis,
} from "@/features/budget/components/test-harness";

describe("a budget whose categories cannot be read", () => {
  beforeEach(stubLayoutApis);
  afterEach(cleanup);

  it("says so with the core's message instead of a blank screen, and reads again on request", async () => {
    let failing = true;
    const invoke = installBridge({
      ledger_get: () => ledger(),
      category_group_list: () => {
        if (failing) throw { kind: "storage", message: "Storage error: database is locked" };
        return [];
      },
      category_list: () => [],
    });
    renderInLedger(<BudgetScreen />);
    await screen.findByText("The budget could not be loaded");
    expect(screen.getByText("Storage error: database is locked")).toBeDefined();

    failing = false;
    const reads = callsOf(invoke, "category_group_list").length;
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(screen.queryByText("The budget could not be loaded")).toBeNull());
    expect(callsOf(invoke, "category_group_list").length).toBeGreaterThan(reads);
  });
});

describe("a budget whose categories arrive while it is open", () => {
  beforeEach(stubLayoutApis);
  afterEach(cleanup);

  it("draws them, and a success message waiting for its reads comes once they are drawn", async () => {
    let send = () => {};
    const arrived = new Promise<void>((resolve) => (send = resolve));
    installBridge({
      ledger_get: () => ledger(),
      category_group_list: () => arrived.then(() => categoryGroups()),
      category_list: () => [],
      budget_get_month_range: () => [],
    });
    const { client } = renderInLedger(<BudgetScreen />);
    await screen.findByText("Loading budget interface...");

    send();
    let settled = false;
    void readsSettled(client).then(() => (settled = true));
    // The grid comes in steps a frame apart, and the frames of a busy machine are slow.
    await screen.findByRole("row", { name: "Groceries" }, { timeout: 10000 });
    await waitFor(() => expect(settled).toBe(true), { timeout: 10000 });
    expect(screen.queryByText("Loading budget interface...")).toBeNull();
  });
});
