import { createContext, useContext, useLayoutEffect, useState, type RefObject } from "react";

// The ledger frame's scrolling element, for virtualised lists that scroll with the page.
export const MainScrollContext = createContext<HTMLElement | null>(null);

export function useMainScrollElement(): HTMLElement | null {
  return useContext(MainScrollContext);
}

// How far `list` starts below the top of the scrolling content: a virtualised list inside the
// frame's scroll container offsets its rows by it. Measured after every render, since headers
// above the list change height. With a `remember` key the first render starts from where a list
// of that kind last was, so it lays its rows out where they go without a second pass.
const lastMargins = new Map<string, number>();

export function useScrollMargin(
  list: RefObject<HTMLElement | null>,
  scrollElement: HTMLElement | null,
  remember?: string,
): number {
  const [margin, setMargin] = useState(() =>
    remember === undefined ? 0 : (lastMargins.get(remember) ?? 0),
  );
  useLayoutEffect(() => {
    const element = list.current;
    if (!element || !scrollElement) return;
    const next =
      element.getBoundingClientRect().top -
      scrollElement.getBoundingClientRect().top +
      scrollElement.scrollTop;
    if (remember !== undefined) lastMargins.set(remember, next);
    if (Math.abs(next - margin) > 0.5) setMargin(next);
  });
  return margin;
}
