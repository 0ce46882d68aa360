import { useCallback, useEffect, useRef, useState } from "react";

export const SIDEBAR_TRANSITION_START = "quillmarsh:sidebar-transition-start";
export const SIDEBAR_TRANSITION_END = "quillmarsh:sidebar-transition-end";
export const ACCOUNT_AREA_HIDE_DELAY_MS = 100;
export const SAVE_FALLBACK_DELAY_MS = 120;
export const SAVE_IDLE_TIMEOUT_MS = 500;

type IdleWindow = Window & {
  requestIdleCallback?: (cb: () => void, options?: { timeout: number }) => number;
  cancelIdleCallback?: (handle: number) => void;
};

// The sidebar's collapse sequence: labels go at once and the account area a moment later when
// collapsing; the account area comes at once and the labels on the next frame when expanding.
// The new state is saved when the web view is next idle; a newer toggle replaces that save.
export function useSidebarCollapse(stored: boolean, save: (collapsed: boolean) => void) {
  const [collapsed, setCollapsed] = useState(stored);
  const [labelsShown, setLabelsShown] = useState(!stored);
  const [accountsShown, setAccountsShown] = useState(!stored);
  const collapsedRef = useRef(stored);
  const pending = useRef<{ timer?: number; frame?: number }>({});
  const pendingSave = useRef<(() => void) | null>(null);
  const saveRef = useRef(save);
  saveRef.current = save;

  const cancelSteps = useCallback(() => {
    if (pending.current.timer !== undefined) window.clearTimeout(pending.current.timer);
    if (pending.current.frame !== undefined) window.cancelAnimationFrame(pending.current.frame);
    pending.current = {};
  }, []);

  const cancelSave = useCallback(() => {
    pendingSave.current?.();
    pendingSave.current = null;
  }, []);

  const scheduleSave = useCallback(
    (value: boolean) => {
      cancelSave();
      const w = window as IdleWindow;
      const run = () => {
        pendingSave.current = null;
        saveRef.current(value);
      };
      if (w.requestIdleCallback && w.cancelIdleCallback) {
        const handle = w.requestIdleCallback(run, { timeout: SAVE_IDLE_TIMEOUT_MS });
        pendingSave.current = () => w.cancelIdleCallback!(handle);
      } else {
        const handle = window.setTimeout(run, SAVE_FALLBACK_DELAY_MS);
        pendingSave.current = () => window.clearTimeout(handle);
      }
    },
    [cancelSave],
  );

  const toggle = useCallback(() => {
    const next = !collapsedRef.current;
    collapsedRef.current = next;
    setCollapsed(next);
    window.dispatchEvent(new Event(SIDEBAR_TRANSITION_START));
    cancelSteps();
    if (next) {
      setLabelsShown(false);
      pending.current.timer = window.setTimeout(() => {
        pending.current.timer = undefined;
        setAccountsShown(false);
      }, ACCOUNT_AREA_HIDE_DELAY_MS);
    } else {
      setAccountsShown(true);
      pending.current.frame = window.requestAnimationFrame(() => {
        pending.current.frame = undefined;
        setLabelsShown(true);
      });
    }
    scheduleSave(next);
  }, [cancelSteps, scheduleSave]);

  // A change of the stored preference from elsewhere wins over what this sidebar shows.
  useEffect(() => {
    if (stored === collapsedRef.current) return;
    cancelSteps();
    collapsedRef.current = stored;
    setCollapsed(stored);
    setLabelsShown(!stored);
    setAccountsShown(!stored);
  }, [stored, cancelSteps]);

  useEffect(
    () => () => {
      cancelSteps();
      cancelSave();
    },
    [cancelSteps, cancelSave],
  );

  return { collapsed, labelsShown, accountsShown, toggle };
}
