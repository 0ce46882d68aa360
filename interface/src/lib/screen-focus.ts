// The rules of the frame's focus on a new screen: which change counts as a new screen, which
// heading is the screen's, and when the screen has put the focus somewhere of its own.
import { SCREEN_HEADING } from "@/lib/focus-return";

// Screens outside the ledger shell show the same whichever budget is open.
const OUTSIDE_LEDGER = new Set(["/", "/budgets", "/settings"]);

/** One text per screen: its path, and for a budget's screens also which budget. */
export function screenKey(pathname: string, ledgerId: string | null): string {
  return OUTSIDE_LEDGER.has(pathname) ? pathname : `${pathname}#${ledgerId ?? ""}`;
}

/** The screen's heading among those drawn: not one in a box drawn out of sight (inert). */
export function pickScreenHeading(headings: Iterable<HTMLElement>): HTMLElement | null {
  for (const heading of headings) {
    if (heading.isConnected && heading.closest("[inert]") === null) return heading;
  }
  return null;
}

const OWN_FOCUS = '[role="dialog"], [role="alertdialog"], [data-entry-form]';
const TEXT_FIELDS =
  'input, textarea, select, [contenteditable="true"], [role="combobox"], [role="textbox"]';

/**
 * Whether the focus is where the new screen put it (a dialog, the entry row, a field) and stays
 * there; the body, or the control that led here, gives way to the heading.
 */
export function screenKeepsFocus(active: Element | null): boolean {
  if (active === null || !active.isConnected || active === active.ownerDocument.body) return false;
  if (active.hasAttribute(SCREEN_HEADING)) return false;
  return active.closest(OWN_FOCUS) !== null || active.matches(TEXT_FIELDS);
}
