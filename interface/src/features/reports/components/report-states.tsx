import type { ReactNode } from "react";

import { Button } from "@/components/ui/button";
import { Spinner } from "@/components/ui/spinner";
import { messageAwareErrorText } from "@/lib/errors";
import { cn } from "@/lib/utils";

export function ReportLoading({ text }: { text: string }) {
  return (
    <div role="status" className="flex items-center justify-center gap-3 py-24">
      <Spinner />
      <p className="text-sm text-slate-400">{text}</p>
    </div>
  );
}

export function ReportEmpty({ title, text }: { title: string; text: string }) {
  return (
    <div className="card-base flex flex-col items-center gap-2 px-6 py-16 text-center">
      <h2 className="text-lg">{title}</h2>
      <p className="text-sm text-slate-400">{text}</p>
    </div>
  );
}

export function ReportError({ error, onRetry }: { error: unknown; onRetry: () => void }) {
  return (
    <div role="alert" className="card-base flex flex-col items-center gap-3 px-6 py-16 text-center">
      <h2 className="text-lg">The report could not be loaded</h2>
      <p className="text-sm text-slate-400">
        {messageAwareErrorText(error, "The budget's data could not be read.")}
      </p>
      <Button variant="outline" onClick={onRetry}>
        Try again
      </Button>
    </div>
  );
}

export function ReportCard({
  title,
  description,
  aside,
  children,
  className,
}: {
  title: string;
  description?: ReactNode;
  aside?: ReactNode;
  children: ReactNode;
  className?: string;
}) {
  return (
    // Clipped, so a chart still as wide as the window was does not push the page sideways while
    // it follows a resize.
    <section className={cn("card-base flex min-w-0 flex-col gap-3 overflow-hidden p-5", className)}>
      <header className="flex flex-wrap items-start justify-between gap-2">
        <div className="min-w-0">
          <h2 className="text-base">{title}</h2>
          {description && <p className="text-xs text-slate-400">{description}</p>}
        </div>
        {aside}
      </header>
      {children}
    </section>
  );
}

// A large figure in the ledger's full currency form, coloured by sign.
export function Figure({
  text,
  amount,
  className,
}: {
  text: string;
  amount: number;
  className?: string;
}) {
  const color = amount > 0 ? "text-emerald-400" : amount < 0 ? "text-rose-400" : "text-slate-300";
  return <span className={cn("font-mono tabular-nums", color, className)}>{text}</span>;
}
