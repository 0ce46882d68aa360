import { toast } from "sonner";

// A success toast raised just before the window reloads goes with the old page. Its text waits
// in session storage (it lives as long as the window, survives the reload and is gone at the
// next start of the program) and the new page shows it once.
export const SUCCESS_AFTER_RELOAD_KEY = "quillmarsh-success-after-reload";
export const AFTER_RELOAD_TOAST_MS = 10000;

// Storage the web view refuses (or cannot reach) costs the message only: the reload goes ahead.
export function keepSuccessForReload(message: string): void {
  try {
    window.sessionStorage.setItem(SUCCESS_AFTER_RELOAD_KEY, message);
  } catch {
    // Nothing to show after the reload, which is what happened before this existed.
  }
}

// Shows the message kept by keepSuccessForReload, if any, and forgets it. Call once the toaster
// is mounted: a toast raised before it has nothing to appear in.
export function showSuccessFromBeforeReload(): void {
  let message: string | null;
  try {
    message = window.sessionStorage.getItem(SUCCESS_AFTER_RELOAD_KEY);
    if (message === null) return;
    // Forgotten before it is shown: a message that cannot be removed would come back at every
    // reload, so it is not shown at all.
    window.sessionStorage.removeItem(SUCCESS_AFTER_RELOAD_KEY);
  } catch {
    return;
  }
  // Longer than a toast's usual few seconds: the new page is still settling when it appears.
  if (message.length > 0) toast.success(message, { duration: AFTER_RELOAD_TOAST_MS });
}
