import { useLayoutEffect, useState } from "react";

import { watchWidth } from "@/components/layout/measure";

// The width the grid last had. A grid opened again starts from it, so its columns are laid out
// once, at the width they keep: a second layout at another width restyles every drawn cell,
// which on a large ledger costs as much as drawing them.
let lastWidth: number | null = null;

// The element's visible width, or null until it is first measured (before the first paint).
export function useVisibleWidth() {
  const [element, setElement] = useState<HTMLDivElement | null>(null);
  const [width, setWidth] = useState<number | null>(lastWidth);
  useLayoutEffect(() => {
    if (!element) return;
    return watchWidth(element, () => {
      lastWidth = element.clientWidth;
      setWidth(lastWidth);
    });
  }, [element]);
  return [setElement, width] as const;
}
