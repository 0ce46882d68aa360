import { useEffect, useRef, useState } from "react";

import type { AccountType } from "@/types/api";

export const RAIL_OPEN_DELAY_MS = 120;
export const RAIL_CLOSE_DELAY_MS = 180;

// Hover opens a type's popover after a short wait, or at once when the pointer moves over from
// another type's open popover; leaving closes it after a grace period that lets the pointer
// cross the gap between the button and the popover.
export function useRailHover() {
  const [openType, setOpenType] = useState<AccountType | null>(null);
  const openTypeRef = useRef<AccountType | null>(null);
  const openTimer = useRef<number | undefined>(undefined);
  const closeTimer = useRef<number | undefined>(undefined);

  const show = (type: AccountType | null) => {
    openTypeRef.current = type;
    setOpenType(type);
  };
  const cancelOpen = () => {
    window.clearTimeout(openTimer.current);
    openTimer.current = undefined;
  };
  const cancelClose = () => {
    window.clearTimeout(closeTimer.current);
    closeTimer.current = undefined;
  };

  useEffect(
    () => () => {
      window.clearTimeout(openTimer.current);
      window.clearTimeout(closeTimer.current);
    },
    [],
  );

  return {
    openType,
    enter(type: AccountType) {
      cancelClose();
      const current = openTypeRef.current;
      if (current === type) return;
      cancelOpen();
      if (current !== null) show(type);
      else openTimer.current = window.setTimeout(() => show(type), RAIL_OPEN_DELAY_MS);
    },
    leave() {
      cancelOpen();
      cancelClose();
      closeTimer.current = window.setTimeout(() => show(null), RAIL_CLOSE_DELAY_MS);
    },
    set(type: AccountType | null) {
      cancelOpen();
      cancelClose();
      show(type);
    },
  };
}
