import { beforeEach, describe, expect, it } from "vitest";

import {
  APP_STATE_STORAGE_KEY,
  defaultTransactionView,
  registerScope,
  useAppState,
  type AppStateFields,
} from "@/stores/app-state";

function fields(): AppStateFields {
  const {
    activeLedgerId,
    ledgerLastUsedAt,
    currentMonth,
    currentYear,
    preferences,
    transactionViews,
  } = useAppState.getState();
  return {
    activeLedgerId,
    ledgerLastUsedAt,
    currentMonth,
    currentYear,
    preferences,
    transactionViews,
  };
}

async function loadFrom(stored: string | null) {
  // Resetting writes the store; the stored text is put in place after that.
  useAppState.setState({
    activeLedgerId: null,
    ledgerLastUsedAt: {},
    preferences: { budgetMonthView: 3, sidebarCollapsed: false },
    transactionViews: {},
  });
  localStorage.clear();
  if (stored !== null) localStorage.setItem(APP_STATE_STORAGE_KEY, stored);
  await useAppState.persist.rehydrate();
}

const now = new Date();
const defaults = {
  activeLedgerId: null,
  ledgerLastUsedAt: {},
  currentMonth: now.getMonth() + 1,
  currentYear: now.getFullYear(),
  preferences: { budgetMonthView: 3, sidebarCollapsed: false },
  transactionViews: {},
};

describe("loading the persisted store", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ["nothing stored", null],
    ["text that is not JSON", "{not json"],
    ["an object without state", JSON.stringify({ version: 0 })],
    ["another version", JSON.stringify({ state: { activeLedgerId: "l1" }, version: 1 })],
    ["a JSON array", "[]"],
  ])("gives the defaults for %s and writes nothing", async (_name, stored) => {
    await loadFrom(stored);
    expect(fields()).toEqual(defaults);
    expect(localStorage.getItem(APP_STATE_STORAGE_KEY)).toBe(stored);
  });

  it("lays stored fields over the defaults", async () => {
    await loadFrom(
      JSON.stringify({
        state: {
          activeLedgerId: "l1",
          ledgerLastUsedAt: { l1: 5 },
          currentMonth: 2,
          currentYear: 2021,
          preferences: { sidebarCollapsed: true },
        },
        version: 0,
      }),
    );
    expect(fields()).toEqual({
      activeLedgerId: "l1",
      ledgerLastUsedAt: { l1: 5 },
      currentMonth: 2,
      currentYear: 2021,
      preferences: { budgetMonthView: 3, sidebarCollapsed: true },
      transactionViews: {},
    });
  });

  it.each([
    [
      "a week grouping reads as months",
      { transactionGroupMode: "week" },
      { transactionGroupMode: "month" },
    ],
    [
      "week headers read as months and the flag goes",
      { showWeekHeaders: true },
      { transactionGroupMode: "month" },
    ],
    ["week headers off without a mode read as none", { showWeekHeaders: false }, {}],
    [
      "a stored mode wins over week headers",
      { showWeekHeaders: true, transactionGroupMode: "none" },
      {},
    ],
    [
      "a range with only its start gets an empty end",
      { customDateRange: { from: "2024-01-01" } },
      { customDateRange: { from: "2024-01-01", to: null } },
    ],
    [
      "column widths that are no object become none",
      { columnSizing: null, globalSearch: "rent" },
      { globalSearch: "rent" },
    ],
  ])("normalises a stored view: %s", async (_name, stored, expected) => {
    await loadFrom(
      JSON.stringify({ state: { transactionViews: { "l1:all": stored } }, version: 0 }),
    );
    expect(fields().transactionViews["l1:all"]).toEqual({
      ...defaultTransactionView(),
      ...expected,
    });
  });
});

describe("store actions", () => {
  beforeEach(() => loadFrom(null));

  it("stamps a ledger's last use when it is opened, forgets it on request", () => {
    const before = Date.now();
    useAppState.getState().setActiveLedger("l1");
    const state = fields();
    expect(state.activeLedgerId).toBe("l1");
    expect(state.ledgerLastUsedAt.l1).toBeGreaterThanOrEqual(before);

    useAppState.getState().forgetLedgerUsage("l1");
    useAppState.getState().clearActiveLedger();
    expect(fields().ledgerLastUsedAt).toEqual({});
    expect(fields().activeLedgerId).toBeNull();
  });

  it("writes the whole state with its version at every change", () => {
    useAppState.getState().setCurrentPeriod(12, 2024);
    const stored = JSON.parse(localStorage.getItem(APP_STATE_STORAGE_KEY)!);
    expect(stored.version).toBe(0);
    expect(stored.state).toEqual({ ...defaults, currentMonth: 12, currentYear: 2024 });
  });

  it("keeps a register's view whole when one field changes", () => {
    const scope = registerScope("l1", undefined);
    expect(scope).toBe("l1:all");
    expect(registerScope(null, "a1")).toBe("no-ledger:a1");
    useAppState.getState().updateTransactionView(scope, { globalSearch: "rent" });
    useAppState.getState().updateTransactionView(scope, { uncategorizedOnly: true });
    expect(fields().transactionViews[scope]).toEqual({
      ...defaultTransactionView(),
      globalSearch: "rent",
      uncategorizedOnly: true,
    });
  });
});
