import type { ReactNode } from "react";

import { Button } from "@/components/ui/button";
import { Spinner } from "@/components/ui/spinner";
import { messageAwareErrorText } from "@/lib/errors";
import { cn } from "@/lib/utils";

import type { Money } from "@/features/reports/lib/money";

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

export interface HeadlinePart {
  label: string;
  amount: number;
}

// The card above a report's charts: its one figure, green or rose by sign, what it is made of
// at the right, and whatever the report says under the figure.
export function ReportHeadline({
  title,
  amount,
  parts,
  money,
  bodyClassName,
  children,
}: {
  title: string;
  amount: number;
  parts: readonly HeadlinePart[];
  money: Money;
  bodyClassName?: string;
  children: ReactNode;
}) {
  return (
    <section
      aria-label={title}
      className={cn(
        "flex flex-wrap items-center justify-between gap-4 rounded-lg border p-5",
        amount >= 0 ? "border-emerald-900 bg-emerald-950/40" : "border-rose-900 bg-rose-950/40",
      )}
    >
      <div className={bodyClassName}>
        <h2 className="text-sm font-medium text-slate-300">{title}</h2>
        <Figure text={money.full(amount)} amount={amount} className="text-3xl font-semibold" />
        {children}
      </div>
      <dl className="flex gap-6 text-right">
        {parts.map((part) => (
          <div key={part.label}>
            <dt className="text-xs text-slate-400">{part.label}</dt>
            <dd>
              <Figure text={money.full(part.amount)} amount={part.amount} />
            </dd>
          </div>
        ))}
      </dl>
    </section>
  );
}
