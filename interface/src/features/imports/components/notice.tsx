import { CircleCheck, Info, TriangleExclamationPoint, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

import { cn } from "@/lib/utils";

export type NoticeTone = "info" | "warning" | "error" | "success";

const TONES: Record<NoticeTone, { icon: LucideIcon; className: string }> = {
  info: { icon: Info, className: "border-sky-900 bg-sky-950/40 text-sky-200" },
  warning: {
    icon: TriangleExclamationPoint,
    className: "border-amber-800 bg-amber-950/40 text-amber-200",
  },
  error: { icon: TriangleExclamationPoint, className: "border-red-900 bg-red-950/40 text-red-300" },
  success: {
    icon: CircleCheck,
    className: "border-emerald-900 bg-emerald-950/40 text-emerald-300",
  },
};

// A boxed line of the import screens; warnings and errors are announced as alerts.
export function Notice({
  tone,
  title,
  children,
  className,
}: {
  tone: NoticeTone;
  title?: string;
  children: ReactNode;
  className?: string;
}) {
  const { icon: Icon, className: toneClass } = TONES[tone];
  return (
    <div
      role={tone === "warning" || tone === "error" ? "alert" : "note"}
      className={cn(
        "flex items-start gap-3 rounded-lg border px-4 py-3 text-sm",
        toneClass,
        className,
      )}
    >
      <Icon aria-hidden className="mt-0.5 size-4 shrink-0" />
      <div className="min-w-0 flex-1">
        {title && <p className="font-semibold">{title}</p>}
        <div className={cn(title && "mt-0.5 opacity-90")}>{children}</div>
      </div>
    </div>
  );
}
