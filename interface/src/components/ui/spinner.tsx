import { LoaderCircle } from "lucide-react";

import { cn } from "@/lib/utils";

const sizeClasses = { sm: "size-4", md: "size-6", lg: "size-8" } as const;

export interface SpinnerProps {
  size?: keyof typeof sizeClasses;
  /** Announces the spinner as a status; without it the spinner is decoration beside a text. */
  label?: string;
  className?: string;
}

export function Spinner({ size = "md", label, className }: SpinnerProps) {
  const icon = (
    <LoaderCircle
      aria-hidden="true"
      className={cn("animate-spin text-purple-500", sizeClasses[size], className)}
    />
  );
  if (label === undefined) return icon;
  return (
    <span role="status" aria-label={label} className="inline-flex">
      {icon}
    </span>
  );
}
