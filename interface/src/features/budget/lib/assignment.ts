export type CalculationType =
  | "budgeted_last_month"
  | "avg_budgeted_3m"
  | "avg_budgeted_6m"
  | "spent_last_month"
  | "avg_spent_3m"
  | "avg_spent_6m"
  | "cover_spending"
  | "reset_to_zero";

export interface AssignmentSection {
  heading: string | null;
  items: { type: CalculationType; label: string }[];
}

const SPENT: AssignmentSection = {
  heading: "Assign by Spent",
  items: [
    { type: "spent_last_month", label: "Spent Last Month" },
    { type: "avg_spent_3m", label: "Average Last 3 Months" },
    { type: "avg_spent_6m", label: "Average Last 6 Months" },
  ],
};

const BUDGETED_ITEMS: AssignmentSection["items"] = [
  { type: "budgeted_last_month", label: "Assigned Last Month" },
  { type: "avg_budgeted_3m", label: "Average Last 3 Months" },
  { type: "avg_budgeted_6m", label: "Average Last 6 Months" },
];

export const CELL_ASSIGNMENT_MENU: AssignmentSection[] = [
  { heading: "Assign by Budget", items: BUDGETED_ITEMS },
  SPENT,
  {
    heading: null,
    items: [
      { type: "cover_spending", label: "Cover Spending" },
      { type: "reset_to_zero", label: "Reset Budgeted Amount" },
    ],
  },
];

export const MONTH_ASSIGNMENT_MENU: AssignmentSection[] = [
  { heading: "Assign by Budgeted", items: BUDGETED_ITEMS },
  SPENT,
  {
    heading: null,
    items: [
      { type: "cover_spending", label: "Cover Spending" },
      { type: "reset_to_zero", label: "Reset Budgeted Amounts" },
    ],
  },
];

// The confirmation of the month menu names the calculation in full.
export const CONFIRMATION_TITLES: Record<CalculationType, string> = {
  reset_to_zero: "Reset Budgeted Amounts",
  cover_spending: "Cover Spending",
  budgeted_last_month: "Assigned Last Month",
  avg_budgeted_3m: "Average Budgeted Last 3 Months",
  avg_budgeted_6m: "Average Budgeted Last 6 Months",
  spent_last_month: "Spent Last Month",
  avg_spent_3m: "Average Spent Last 3 Months",
  avg_spent_6m: "Average Spent Last 6 Months",
};
