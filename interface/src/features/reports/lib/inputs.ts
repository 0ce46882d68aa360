import type { AccountType } from "@/types/api";

// What the reports read of a register row. Sums are kept in whole minor units and turned into
// major units only at the end, so a month whose income and expenses cancel nets exactly 0 and
// never -0.00000001 (which would colour its card red).
export interface ReportRow {
  id: string;
  account_id: string;
  category_id: string | null;
  date: string;
  amount_minor: number;
  budget_impact: boolean;
  running_balance_minor: number | null;
  created_at: string;
}

export interface ReportAccount {
  id: string;
  name: string;
  account_type: AccountType;
  current_balance_minor: number;
}

export interface ReportCategory {
  id: string;
  name: string;
  system_key: string | null;
}

// The visible groups with their visible categories, in display order.
export interface ReportGroup {
  id: string;
  name: string;
  is_system_category_group: boolean;
  categories: ReportCategory[];
}

export function isAssetType(type: AccountType): boolean {
  return type === "cash" || type === "tracking";
}
