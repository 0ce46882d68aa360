import type { ComponentProps } from "react";

import { cn } from "@/lib/utils";

/**
 * Attributes that keep the web view from completing, correcting, capitalising or proposing text
 * in a field. Spread them on any text field that is not an `Input` (search fields, say).
 * `writingsuggestions` is not in React's attribute types yet, hence the plain object.
 */
export const plainTextAttributes = {
  autoComplete: "off",
  autoCorrect: "off",
  autoCapitalize: "off",
  spellCheck: false,
  writingsuggestions: "false",
} as const;

export const inputClassName =
  "flex h-10 w-full min-w-0 rounded-md border border-slate-700 bg-slate-900 px-3 py-2 text-sm text-slate-100 shadow-xs transition-colors placeholder:text-slate-500 focus-visible:border-purple-600 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-purple-600/40 disabled:cursor-not-allowed disabled:opacity-50 aria-invalid:border-red-500 file:border-0 file:bg-transparent file:text-sm file:font-medium";

export function Input({ className, type = "text", ...props }: ComponentProps<"input">) {
  return (
    <input
      type={type}
      {...plainTextAttributes}
      className={cn(inputClassName, className)}
      {...props}
    />
  );
}
