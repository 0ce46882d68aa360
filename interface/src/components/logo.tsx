import { Feather } from "lucide-react";

import { cn } from "@/lib/utils";

const sizes = {
  sm: { box: "size-10", icon: 22 },
  md: { box: "size-12", icon: 26 },
  lg: { box: "size-14", icon: 31 },
} as const;

export type LogoSize = keyof typeof sizes;

export function Logo({ size = "md", className }: { size?: LogoSize; className?: string }) {
  const { box, icon } = sizes[size];
  return (
    <span
      aria-hidden="true"
      className={cn(
        "inline-flex shrink-0 items-center justify-center rounded-[40%] bg-linear-to-br from-purple-600 to-pink-600 text-white shadow-[0_0_18px_-2px_var(--color-purple-500)]",
        box,
        className,
      )}
    >
      <Feather size={icon} strokeWidth={2} />
    </span>
  );
}

export function Wordmark({ size = "md", className }: { size?: LogoSize; className?: string }) {
  return (
    <span className={cn("inline-flex items-center gap-3", className)}>
      <Logo size={size} />
      <span className="text-logo font-display text-2xl font-semibold">Quillmarsh</span>
    </span>
  );
}
