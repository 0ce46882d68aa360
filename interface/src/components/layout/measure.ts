import { SIDEBAR_TRANSITION_END } from "@/components/layout/sidebar-state";

// Runs `measure` now and whenever the element's width may have changed: its own resize, the
// window's, and the end of the sidebar's collapse or expansion. Returns what stops it.
export function watchWidth(element: HTMLElement, measure: () => void): () => void {
  measure();
  const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
  observer?.observe(element);
  window.addEventListener("resize", measure);
  window.addEventListener(SIDEBAR_TRANSITION_END, measure);
  return () => {
    observer?.disconnect();
    window.removeEventListener("resize", measure);
    window.removeEventListener(SIDEBAR_TRANSITION_END, measure);
  };
}

// Text selection off and a cursor of its own on the whole page while the pointer drags
// something; the returned function puts both back.
export function holdPage(cursor: string): () => void {
  const style = document.body.style;
  const before = { userSelect: style.userSelect, cursor: style.cursor };
  style.userSelect = "none";
  style.cursor = cursor;
  return () => {
    style.userSelect = before.userSelect;
    style.cursor = before.cursor;
  };
}
