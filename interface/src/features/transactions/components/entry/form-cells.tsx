import type { ReactNode } from "react";

import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { cn } from "@/lib/utils";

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
    <div
      role="cell"
      className={cn("min-w-0 px-1 py-1.5 group-data-[narrow]/register:px-0.5", className)}
    >
      {children}
      {error && (
        // The whole message is shown however narrow the column: it wraps.
        <p id={errorId} className="mt-1 text-xs leading-tight break-words text-red-400">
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
