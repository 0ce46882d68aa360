import type { AccountType } from "@/types/api";

export interface AccountTypeInfo {
  type: AccountType;
  label: string;
  help: string;
}

// The order in which the sidebar, the rail and the dialog list the types.
export const ACCOUNT_TYPES: readonly AccountTypeInfo[] = [
  { type: "cash", label: "Cash", help: "Checking, savings, cash on hand." },
  { type: "credit", label: "Credit", help: "Credit cards and lines of credit." },
  { type: "loan", label: "Loan", help: "Mortgages, car loans, student loans." },
  { type: "tracking", label: "Tracking", help: "Investment, property, other assets." },
];

export function accountTypeLabel(type: AccountType): string {
  return ACCOUNT_TYPES.find((t) => t.type === type)?.label ?? type;
}

export type TransferAccountType = Extract<AccountType, "loan" | "tracking">;

export interface TransferCategorySettings {
  fieldLabel: string;
  help: string;
  fixedText: string;
  missingError: string;
  preferredGroup: string;
  fallbackName: string;
  suffix: string;
}

export const TRANSFER_CATEGORY_SETTINGS: Record<TransferAccountType, TransferCategorySettings> = {
  loan: {
    fieldLabel: "Payment Category",
    help: "Payments to this loan will be budgeted against this category.",
    fixedText: "Payment category cannot be changed after creation.",
    missingError: "Loan accounts require a payment category.",
    preferredGroup: "Debt Payments",
    fallbackName: "Loan Payment",
    suffix: "Payment",
  },
  tracking: {
    fieldLabel: "Contribution Category",
    help: "Transfers to or from this account will use this budget category.",
    fixedText: "Contribution category cannot be changed after creation.",
    missingError: "Tracking accounts require a contribution category.",
    preferredGroup: "Investments",
    fallbackName: "Tracking Contributions",
    suffix: "Contributions",
  },
};

// Loan and tracking accounts move money through a budget category of their own.
export function needsTransferCategory(type: AccountType): type is TransferAccountType {
  return type === "loan" || type === "tracking";
}
