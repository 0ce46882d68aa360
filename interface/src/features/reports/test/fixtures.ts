import type {
  ReportAccount,
  ReportCategory,
  ReportGroup,
  ReportRow,
} from "@/features/reports/lib/inputs";

let counter = 0;

// A row in whole cents; the running balance defaults to none.
export function row(
  date: string,
  amountMinor: number,
  overrides: Partial<ReportRow> = {},
): ReportRow {
  counter += 1;
  return {
    id: `r${String(counter).padStart(5, "0")}`,
    account_id: "checking",
    category_id: "groceries",
    date,
    amount_minor: amountMinor,
    budget_impact: true,
    running_balance_minor: null,
    created_at: `${date}T12:00:00.000Z`,
    ...overrides,
  };
}

export function account(
  id: string,
  type: ReportAccount["account_type"],
  balanceMinor: number,
): ReportAccount {
  return { id, name: id, account_type: type, current_balance_minor: balanceMinor };
}

const category = (id: string, name = id, systemKey: string | null = null): ReportCategory => ({
  id,
  name,
  system_key: systemKey,
});

// The template ledger's shape, as the visible groups come from the core: the system group with
// the inflow and transfer categories, two spending groups and a group named as an inflow.
export const GROUPS: ReportGroup[] = [
  {
    id: "system",
    name: "Account Activity",
    is_system_category_group: true,
    categories: [
      category("inflow", "Available to Budget", "inflow"),
      category("transfer", "Transfer", "transfer"),
    ],
  },
  {
    id: "living",
    name: "Living",
    is_system_category_group: false,
    categories: [category("groceries", "Groceries"), category("rent", "Rent")],
  },
  {
    id: "fun",
    name: "Fun",
    is_system_category_group: false,
    categories: [category("games", "Games"), category("dining", "Dining")],
  },
  {
    id: "side",
    name: "Side Inflows",
    is_system_category_group: false,
    categories: [category("freelance", "Freelance")],
  },
];
