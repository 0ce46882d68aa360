import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type PointerEvent,
} from "react";

import { holdPage, watchWidth } from "@/components/layout/measure";
import {
  fitColumnWidths,
  gridTemplate,
  isNarrow,
  narrowWidths,
  resizeColumn,
  sameWidths,
  widthsToStore,
  type ColumnId,
  type Widths,
} from "@/lib/register/column-widths";

// The table's width and the list's place in the scrolling area (useScrollMargin's memory) when
// they were last measured. A register opens with them, so its first render already lays the
// rows out where they go and picks the rows in view; both are measured again before the first
// paint, and only a change costs another render.
let lastContainerWidth: number | null = null;

// The register's column widths: fitted to the table's measured width, dragged or stepped by
// keyboard on a header's boundary, and stored when a change keeps them.
export function useRegisterWidths(
  columns: readonly ColumnId[],
  columnSizing: Widths,
  onColumnSizingChange: (widths: Widths) => void,
) {
  const wrapperRef = useRef<HTMLDivElement>(null);
  const [containerWidth, setContainerWidth] = useState<number | null>(lastContainerWidth);
  // Measured before the first paint, so the rows are never drawn at the default widths first.
  useLayoutEffect(() => {
    const wrapper = wrapperRef.current;
    if (!wrapper) return;
    return watchWidth(wrapper, () => {
      const width = wrapper.clientWidth || null;
      if (width !== null) lastContainerWidth = width;
      setContainerWidth(width);
    });
  }, []);

  const fitted = useMemo(
    () => fitColumnWidths(columns, columnSizing, containerWidth),
    [columns, columnSizing, containerWidth],
  );
  const [dragWidths, setDragWidths] = useState<Widths | null>(null);
  // Resizing works on the fitted widths; a container too narrow for them only changes how they
  // are drawn.
  const widths = useMemo(
    () => narrowWidths(columns, dragWidths ?? fitted, containerWidth),
    [columns, dragWidths, fitted, containerWidth],
  );
  const narrow = isNarrow(columns, widths);

  const storeWidths = useCallback(
    (next: Widths) => {
      const kept = widthsToStore(fitColumnWidths(columns, next, containerWidth));
      if (!sameWidths(kept, columnSizing)) onColumnSizingChange(kept);
    },
    [columns, containerWidth, columnSizing, onColumnSizingChange],
  );

  // The container's width decides the memo column; a new width is stored when it changes it.
  useEffect(() => {
    if (containerWidth !== null) storeWidths(fitted);
  }, [containerWidth, fitted, storeWidths]);

  const onResizeStart = (column: ColumnId, event: PointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    const startX = event.clientX;
    const start = fitted;
    const release = holdPage("col-resize");
    let latest = start;
    const move = (e: globalThis.PointerEvent) => {
      latest = resizeColumn(columns, start, column, e.clientX - startX);
      setDragWidths(latest);
    };
    // The release places the boundary too: a busy page can merge the last moves away.
    const up = (e: globalThis.PointerEvent) => {
      if (e.type === "pointerup") latest = resizeColumn(columns, start, column, e.clientX - startX);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", up);
      release();
      setDragWidths(null);
      storeWidths(latest);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", up);
  };

  const onResizeKey = (column: ColumnId, delta: number) =>
    storeWidths(resizeColumn(columns, fitted, column, delta));

  const totalWidth = columns.reduce((sum, id) => sum + Math.round(widths[id] ?? 0), 0);
  const gridStyle = {
    "--transaction-grid-columns": gridTemplate(columns, widths),
  } as CSSProperties;

  return { wrapperRef, totalWidth, gridStyle, widths, narrow, onResizeStart, onResizeKey };
}
