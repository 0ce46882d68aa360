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

/** A field of the account form that a refusal names. */
export type AccountField = "name" | "category" | "openingBalance";

export interface AccountFormRefusal {
  message: string;
  /** The field the message is about; none for a refusal of the whole save. */
  field: AccountField | null;
}

// The first reason the form cannot be sent, in the order the person should fix them; editing
// checks the category too, so an account the core once let through without one is caught.
export function accountFormError(
  name: string,
  type: AccountType,
  transferCategoryId: string | null,
): AccountFormRefusal | null {
  if (name.trim() === "") return { message: "Account name is required.", field: "name" };
  if (needsTransferCategory(type) && !transferCategoryId) {
    return { message: TRANSFER_CATEGORY_SETTINGS[type].missingError, field: "category" };
  }
  return null;
}
