import type { ReactNode } from "react";

import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { PAYEE_LIST_ATTRIBUTE } from "@/features/transactions/components/entry/payee-combobox";
import { cn } from "@/lib/utils";

// Whether Escape belongs to something layered over the page (a dialog, menu, select list or
// popover) rather than to the form. Tooltips and the payee list do not count: the payee field
// handles its own Escape.
export function layerIsOpen(): boolean {
  const layered = document.querySelector(
    `[role="dialog"], [role="alertdialog"], [role="menu"], [role="listbox"]:not([${PAYEE_LIST_ATTRIBUTE}])`,
  );
  if (layered) return true;
  return Array.from(document.querySelectorAll("[data-radix-popper-content-wrapper]")).some(
    (wrapper) => wrapper.querySelector('[role="tooltip"]') === null,
  );
}

export function ReadOnlyBox({ text, tip, label }: { text: string; tip: string; label: string }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <div
          role="textbox"
          aria-readonly="true"
          aria-label={label}
          tabIndex={-1}
          className="flex h-8 items-center truncate rounded-md border border-slate-800 bg-slate-900/60 px-2 text-sm text-slate-400"
        >
          <span className="truncate">{text}</span>
        </div>
      </TooltipTrigger>
      <TooltipContent>{tip}</TooltipContent>
    </Tooltip>
  );
}

export function FieldCell({
  children,
  error,
  errorId,
  className,
}: {
  children: ReactNode;
  error?: string;
  errorId?: string;
  className?: string;
}) {
  return (
    <div className={cn("min-w-0 px-1 py-1.5", className)}>
      {children}
      {error && (
        <p id={errorId} className="mt-1 truncate text-xs text-red-400">
          {error}
        </p>
      )}
    </div>
  );
}

export function KeyTip({
  label,
  keys,
  children,
}: {
  label: string;
  keys: string;
  children: ReactNode;
}) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>{children}</TooltipTrigger>
      <TooltipContent className="flex items-center gap-2">
        {label}
        <kbd className="rounded border border-slate-600 bg-slate-900 px-1 font-mono text-[10px]">
          {keys}
        </kbd>
      </TooltipContent>
    </Tooltip>
  );
}
