import {
  TRANSFER_CATEGORY_SETTINGS,
  needsTransferCategory,
} from "@/features/accounts/lib/account-types";
import { parseCanonicalAmount } from "@/lib/format";
import type { AccountType } from "@/types/api";

export const OPENING_BALANCE_ERROR = "Opening balance must be a number.";

// The opening balance in minor units, 0 for an empty field, or null for text the core could not
// be sent exactly (more decimals than the currency has, a lone sign).
export function readOpeningBalance(text: string, minorUnit: number): number | null {
  return parseCanonicalAmount(text, minorUnit);
}

// The first reason the form cannot be sent, in the order the person should fix them; editing
// checks the category too, so an account the core once let through without one is caught.
export function accountFormError(
  name: string,
  type: AccountType,
  transferCategoryId: string | null,
): string | null {
  if (name.trim() === "") return "Account name is required.";
  if (needsTransferCategory(type) && !transferCategoryId) {
    return TRANSFER_CATEGORY_SETTINGS[type].missingError;
  }
  return null;
}
