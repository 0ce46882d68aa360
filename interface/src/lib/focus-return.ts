// Where the focus goes back when an entry row or a dialog closes: to the control that opened it,
// found again when its screen has drawn it anew meanwhile (a sidebar account's button redrawn
// with its new balance is another element), else to the register's "Add Transaction", else to
// the screen's heading.

/** A control's lasting identity, the same on every drawing of it ("account:<id>"). */
export const FOCUS_ID = "data-focus-id";
export const ADD_TRANSACTION_FOCUS_ID = "add-transaction";
export const SCREEN_HEADING = "data-screen-heading";

export interface Opener {
  element: HTMLElement;
  identity: string | null;
  /** The kind of element and its name, for an opener without an identity. */
  tag: string;
  name: string;
}

const nameOf = (e: Element) => `${e.getAttribute("aria-label") ?? ""}|${e.textContent ?? ""}`;

const usable = (e: Element): e is HTMLElement =>
  e instanceof HTMLElement && e.isConnected && e.closest("[inert]") === null;

/**
 * The control that has the focus now, as the opener of what is opening; none when nothing has
 * it, or only a screen's heading (focused when the screen came up, no control of its own).
 */
export function rememberOpener(active: Element | null): Opener | null {
  if (!(active instanceof HTMLElement) || active === active.ownerDocument.body) return null;
  if (active.hasAttribute(SCREEN_HEADING)) return null;
  return {
    element: active,
    identity: active.getAttribute(FOCUS_ID),
    tag: active.tagName,
    name: nameOf(active),
  };
}

/** The opener itself, or the control drawn in its place; null when it is gone. */
export function findOpenerAgain(opener: Opener, root: Document = document): HTMLElement | null {
  if (usable(opener.element)) return opener.element;
  const outsideDialogs = (e: Element) => !e.closest('[role="dialog"], [role="alertdialog"]');
  if (opener.identity !== null) {
    const same = Array.from(root.querySelectorAll(`[${FOCUS_ID}]`)).find(
      (e) => e.getAttribute(FOCUS_ID) === opener.identity && usable(e) && outsideDialogs(e),
    );
    return (same as HTMLElement | undefined) ?? null;
  }
  const twin = Array.from(root.querySelectorAll(opener.tag)).find(
    (e) => nameOf(e) === opener.name && usable(e) && outsideDialogs(e),
  );
  return (twin as HTMLElement | undefined) ?? null;
}

/** Where the focus goes when no opener can be found: "Add Transaction", else the heading. */
export function fallbackFocusTarget(root: Document = document): HTMLElement | null {
  const first = (selector: string) =>
    (Array.from(root.querySelectorAll(selector)).find(usable) as HTMLElement | undefined) ?? null;
  return (
    first(`[${FOCUS_ID}="${ADD_TRANSACTION_FOCUS_ID}"]`) ?? first(`[${SCREEN_HEADING}]`) ?? null
  );
}

export function focusTargetAfterClose(
  opener: Opener | null,
  root: Document = document,
): HTMLElement | null {
  return (opener && findOpenerAgain(opener, root)) ?? fallbackFocusTarget(root);
}
