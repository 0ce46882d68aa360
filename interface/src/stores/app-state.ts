import { create } from "zustand";
import { persist, type PersistStorage, type StorageValue } from "zustand/middleware";

export const APP_STATE_STORAGE_KEY = "quillmarsh-app-state";
export const APP_STATE_VERSION = 0;
export const NO_ACTIVE_LEDGER = "No active ledger. Select or create a ledger first.";

export type TransactionGroupMode = "none" | "month";

export interface TransactionView {
  selectedDateRange: string;
  isCustomRangeMode: boolean;
  customDateRange: { from: string | null; to: string | null };
  globalSearch: string;
  transactionGroupMode: TransactionGroupMode;
  uncategorizedOnly: boolean;
  recurringExpanded: boolean;
  columnSizing: Record<string, number>;
}

export interface Preferences {
  budgetMonthView: number;
  sidebarCollapsed: boolean;
}

export interface AppStateFields {
  activeLedgerId: string | null;
  ledgerLastUsedAt: Record<string, number>;
  currentMonth: number;
  currentYear: number;
  preferences: Preferences;
  transactionViews: Record<string, TransactionView>;
}

export interface AppStateActions {
  setActiveLedger(id: string): void;
  forgetLedgerUsage(id: string): void;
  clearActiveLedger(): void;
  setCurrentPeriod(month: number, year: number): void;
  updatePreference<K extends keyof Preferences>(name: K, value: Preferences[K]): void;
  updateTransactionView(scope: string, changes: Partial<TransactionView>): void;
}

export type AppState = AppStateFields & AppStateActions;

export const DEFAULT_PREFERENCES: Preferences = { budgetMonthView: 3, sidebarCollapsed: false };

export function defaultTransactionView(): TransactionView {
  return {
    selectedDateRange: "allDates",
    isCustomRangeMode: false,
    customDateRange: { from: null, to: null },
    globalSearch: "",
    transactionGroupMode: "none",
    uncategorizedOnly: false,
    recurringExpanded: false,
    columnSizing: {},
  };
}

export function defaultAppState(now: Date = new Date()): AppStateFields {
  return {
    activeLedgerId: null,
    ledgerLastUsedAt: {},
    currentMonth: now.getMonth() + 1,
    currentYear: now.getFullYear(),
    preferences: { ...DEFAULT_PREFERENCES },
    transactionViews: {},
  };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Older views stored week headers as a flag and a "week" grouping; both now read as months.
export function normalizeTransactionView(stored: unknown): TransactionView {
  const view = isRecord(stored) ? stored : {};
  const { showWeekHeaders, ...rest } = view;
  const merged = { ...defaultTransactionView(), ...rest } as TransactionView;
  const mode = view.transactionGroupMode;
  if (mode === "week") merged.transactionGroupMode = "month";
  else if (typeof mode === "string" && mode.length > 0) {
    merged.transactionGroupMode = mode as TransactionGroupMode;
  } else merged.transactionGroupMode = showWeekHeaders === true ? "month" : "none";
  merged.customDateRange = {
    from: null,
    to: null,
    ...(isRecord(view.customDateRange) ? view.customDateRange : {}),
  } as TransactionView["customDateRange"];
  if (!isRecord(view.columnSizing)) merged.columnSizing = {};
  return merged;
}

// Lays what was stored over the defaults, field by field.
export function mergeStoredState(stored: unknown, defaults: AppStateFields): AppStateFields {
  if (!isRecord(stored)) return defaults;
  const merged = { ...defaults, ...stored } as AppStateFields;
  merged.ledgerLastUsedAt = {
    ...defaults.ledgerLastUsedAt,
    ...(isRecord(stored.ledgerLastUsedAt)
      ? (stored.ledgerLastUsedAt as Record<string, number>)
      : {}),
  };
  merged.preferences = {
    ...DEFAULT_PREFERENCES,
    ...(isRecord(stored.preferences) ? (stored.preferences as Partial<Preferences>) : {}),
  };
  const views: Record<string, TransactionView> = {};
  if (isRecord(stored.transactionViews)) {
    for (const [scope, view] of Object.entries(stored.transactionViews)) {
      views[scope] = normalizeTransactionView(view);
    }
  }
  merged.transactionViews = views;
  return merged;
}

// Reads the stored value; anything unreadable, or written by another version, counts as nothing
// stored. Nothing is written until the state next changes.
const storage: PersistStorage<AppStateFields> = {
  getItem(name) {
    let parsed: unknown;
    try {
      const text = window.localStorage.getItem(name);
      if (text === null) return null;
      parsed = JSON.parse(text);
    } catch {
      return null;
    }
    if (!isRecord(parsed) || !("state" in parsed)) return null;
    if (typeof parsed.version === "number" && parsed.version !== APP_STATE_VERSION) return null;
    return { state: parsed.state as AppStateFields, version: APP_STATE_VERSION };
  },
  setItem(name, value: StorageValue<AppStateFields>) {
    try {
      window.localStorage.setItem(name, JSON.stringify(value));
    } catch {
      // A full or unavailable storage loses only view settings.
    }
  },
  removeItem(name) {
    window.localStorage.removeItem(name);
  },
};

export const useAppState = create<AppState>()(
  persist(
    (set) => ({
      ...defaultAppState(),
      setActiveLedger: (id) =>
        set((s) => ({
          activeLedgerId: id,
          ledgerLastUsedAt: { ...s.ledgerLastUsedAt, [id]: Date.now() },
        })),
      forgetLedgerUsage: (id) =>
        set((s) => {
          const { [id]: _forgotten, ...rest } = s.ledgerLastUsedAt;
          return { ledgerLastUsedAt: rest };
        }),
      clearActiveLedger: () => set({ activeLedgerId: null }),
      setCurrentPeriod: (month, year) => set({ currentMonth: month, currentYear: year }),
      updatePreference: (name, value) =>
        set((s) => ({ preferences: { ...s.preferences, [name]: value } })),
      updateTransactionView: (scope, changes) =>
        set((s) => ({
          transactionViews: {
            ...s.transactionViews,
            [scope]: normalizeTransactionView({
              ...normalizeTransactionView(s.transactionViews[scope]),
              ...changes,
            }),
          },
        })),
    }),
    {
      name: APP_STATE_STORAGE_KEY,
      version: APP_STATE_VERSION,
      storage,
      partialize: (s): AppStateFields => ({
        activeLedgerId: s.activeLedgerId,
        ledgerLastUsedAt: s.ledgerLastUsedAt,
        currentMonth: s.currentMonth,
        currentYear: s.currentYear,
        preferences: s.preferences,
        transactionViews: s.transactionViews,
      }),
      merge: (stored, current) => ({
        ...current,
        ...mergeStoredState(stored, defaultAppState()),
      }),
    },
  ),
);

// The open ledger's id, for code that must not run without one.
export function requireActiveLedgerId(): string {
  const id = useAppState.getState().activeLedgerId;
  if (id === null) throw new Error(NO_ACTIVE_LEDGER);
  return id;
}

// The open ledger's id inside the ledger shell, which only renders its screens with one open.
export function useActiveLedgerId(): string {
  const id = useAppState((s) => s.activeLedgerId);
  if (id === null) throw new Error(NO_ACTIVE_LEDGER);
  return id;
}

export function registerScope(ledgerId: string | null, accountId: string | undefined): string {
  return `${ledgerId ?? "no-ledger"}:${accountId ?? "all"}`;
}
