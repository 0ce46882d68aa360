import type { AccountType } from "@/types/api";

export const COLLAPSED_GROUPS_KEY = "sidebar-account-groups-collapsed";
export const CLOSED_EXPANDED_KEY = "sidebar-closed-accounts-expanded";

export type CollapsedGroups = Partial<Record<AccountType, true>>;

const TYPES: readonly AccountType[] = ["cash", "credit", "loan", "tracking"];

function readJson(key: string): unknown {
  try {
    const text = window.localStorage.getItem(key);
    return text === null ? undefined : (JSON.parse(text) as unknown);
  } catch {
    return undefined;
  }
}

function writeJson(key: string, value: unknown): void {
  try {
    window.localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // A full or refused storage only costs the remembered view.
  }
}

// Anything but an object of types set to true counts as every group expanded.
export function readCollapsedGroups(): CollapsedGroups {
  const stored = readJson(COLLAPSED_GROUPS_KEY);
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return {};
  const collapsed: CollapsedGroups = {};
  for (const type of TYPES) {
    if ((stored as Record<string, unknown>)[type] === true) collapsed[type] = true;
  }
  return collapsed;
}

export function writeCollapsedGroups(collapsed: CollapsedGroups): void {
  writeJson(COLLAPSED_GROUPS_KEY, collapsed);
}

export function readClosedExpanded(): boolean {
  const stored = readJson(CLOSED_EXPANDED_KEY);
  return typeof stored === "boolean" ? stored : true;
}

export function writeClosedExpanded(expanded: boolean): void {
  writeJson(CLOSED_EXPANDED_KEY, expanded);
}
