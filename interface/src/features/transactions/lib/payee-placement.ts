import type { CSSProperties } from "react";

const GAP = 8;
const EDGE = 16;
const MIN_WIDTH = 220;
const ROOM_BELOW = 120;

export interface Placement {
  list: CSSProperties;
  side: CSSProperties | null;
}

// Where the payee list floats for a field at `field` (in viewport coordinates): below it, or
// above where there is more room there, kept inside the window; the transfer targets' list,
// when open, beside it on whichever side fits.
export function payeeListPlacement(field: DOMRect, withSide: boolean): Placement {
  const width = Math.min(Math.max(MIN_WIDTH, field.width), window.innerWidth - 2 * EDGE);
  const left = Math.max(EDGE, Math.min(field.left, window.innerWidth - EDGE - width));
  const below = window.innerHeight - field.bottom;
  const above = field.top;
  const upward = below - GAP < ROOM_BELOW && above > below;
  const room = (upward ? above : below) - GAP - EDGE;
  const listStyle: CSSProperties = {
    position: "fixed",
    left,
    width,
    maxHeight: Math.max(ROOM_BELOW, room),
    ...(upward ? { bottom: window.innerHeight - field.top + GAP } : { top: field.bottom + GAP }),
  };
  let sideStyle: CSSProperties | null = null;
  if (withSide) {
    const sideWidth = MIN_WIDTH;
    const fitsRight = left + width + 4 + sideWidth <= window.innerWidth - EDGE;
    sideStyle = {
      position: "fixed",
      width: sideWidth,
      left: fitsRight ? left + width + 4 : Math.max(EDGE, left - 4 - sideWidth),
      maxHeight: Math.max(ROOM_BELOW, room),
      ...(upward ? { bottom: window.innerHeight - field.top + GAP } : { top: field.bottom + GAP }),
    };
  }
  return { list: listStyle, side: sideStyle };
}
