import { useLayoutEffect, useState } from "react";

import { watchWidth } from "@/components/layout/measure";

export function useVisibleWidth() {
  const [element, setElement] = useState<HTMLDivElement | null>(null);
  const [width, setWidth] = useState(0);
  // Measured before the first paint, so the grid is never laid out at its default widths first.
  useLayoutEffect(() => {
    if (!element) return;
    return watchWidth(element, () => setWidth(element.clientWidth));
  }, [element]);
  return [setElement, width] as const;
}
