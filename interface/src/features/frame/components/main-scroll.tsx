import { createContext, useContext, useLayoutEffect, useState, type RefObject } from "react";

// The ledger frame's scrolling element, for virtualised lists that scroll with the page.
export const MainScrollContext = createContext<HTMLElement | null>(null);

export function useMainScrollElement(): HTMLElement | null {
  return useContext(MainScrollContext);
}

// How far `list` starts below the top of the scrolling content: a virtualised list inside the
// frame's scroll container offsets its rows by it. Measured after every render, since headers
// above the list change height.
export function useScrollMargin(
  list: RefObject<HTMLElement | null>,
  scrollElement: HTMLElement | null,
): number {
  const [margin, setMargin] = useState(0);
  useLayoutEffect(() => {
    const element = list.current;
    if (!element || !scrollElement) return;
    const next =
      element.getBoundingClientRect().top -
      scrollElement.getBoundingClientRect().top +
      scrollElement.scrollTop;
    if (Math.abs(next - margin) > 0.5) setMargin(next);
  });
  return margin;
}
