import { useEffect, useRef } from "react";

import { PAYEE_LIST_ATTRIBUTE } from "@/features/transactions/components/entry/payee-combobox";

// Whether Escape belongs to something layered over the page (a dialog, menu, select list or
// popover) rather than to the form. Tooltips and the payee list do not count: the payee field
// handles its own Escape.
function layerIsOpen(): boolean {
  const layered = document.querySelector(
    `[role="dialog"], [role="alertdialog"], [role="menu"], [role="listbox"]:not([${PAYEE_LIST_ATTRIBUTE}])`,
  );
  if (layered) return true;
  return Array.from(document.querySelectorAll("[data-radix-popper-content-wrapper]")).some(
    (wrapper) => wrapper.querySelector('[role="tooltip"]') === null,
  );
}

// Escape anywhere cancels, unless it was handled already or belongs to a layer over the page.
// The layers are looked at before anything handles the key: a select closes its list on the
// same key press.
export function useEscapeCancels(onCancel: () => void) {
  const onCancelRef = useRef(onCancel);
  onCancelRef.current = onCancel;
  useEffect(() => {
    let layered = false;
    const before = (event: globalThis.KeyboardEvent) => {
      if (event.key === "Escape") layered = layerIsOpen();
    };
    const after = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented || layered) return;
      onCancelRef.current();
    };
    window.addEventListener("keydown", before, true);
    window.addEventListener("keydown", after);
    return () => {
      window.removeEventListener("keydown", before, true);
      window.removeEventListener("keydown", after);
    };
  }, []);
}
