import { LoaderCircle, RotateCw, TriangleExclamationPoint } from "lucide-react";
import { useCallback, type ReactNode } from "react";

import { Alert, AlertDescription } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { formatRate } from "@/features/loan-interest/lib/loan-interest";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { formatLongDate } from "@/lib/dates";
import { formatCurrencyFromMinor, formatDecimal } from "@/lib/format";
import { cn } from "@/lib/utils";
import type { LoanInterestProjectionDto } from "@/types/api";

export interface Formats {
  money: (minor: number) => string;
  longDate: (date: string) => string;
  count: (n: number) => string;
}

// Amounts in the ledger's currency, minor unit and separators; counts with its grouping; dates in
// its long form.
export function useFormats(): Formats {
  const { currency, numberFormat, minorUnit, dateFormat } = useDisplaySettings();
  const money = useCallback(
    (minor: number) => formatCurrencyFromMinor(minor, currency, numberFormat, minorUnit),
    [currency, numberFormat, minorUnit],
  );
  const longDate = useCallback((date: string) => formatLongDate(date, dateFormat), [dateFormat]);
  const count = useCallback((n: number) => formatDecimal(n, numberFormat, 0), [numberFormat]);
  return { money, longDate, count };
}

export function ErrorBanner({
  message,
  onRetry,
  retrying,
}: {
  message: string;
  onRetry?: () => void;
  retrying?: boolean;
}) {
  return (
    <Alert variant="destructive" className="flex items-center gap-3">
      <TriangleExclamationPoint aria-hidden className="size-4 shrink-0" />
      <AlertDescription className="flex-1 text-red-300">{message}</AlertDescription>
      {onRetry && (
        <Button
          size="sm"
          variant="outline"
          className="border-red-900 text-red-200"
          disabled={retrying}
          onClick={onRetry}
        >
          {retrying ? <LoaderCircle aria-hidden className="animate-spin" /> : <RotateCw />}
          Retry
        </Button>
      )}
    </Alert>
  );
}

export function Notice({
  title,
  children,
  action,
}: {
  title: string;
  children?: ReactNode;
  action?: ReactNode;
}) {
  return (
    <div
      role="status"
      className="flex flex-wrap items-center gap-3 rounded-lg border border-amber-800/70 bg-amber-950/30 px-4 py-3 text-sm"
    >
      <TriangleExclamationPoint aria-hidden className="size-4 shrink-0 text-amber-400" />
      <div className="min-w-0 flex-1">
        <p className="font-medium text-amber-200">{title}</p>
        {children && <p className="mt-0.5 text-amber-100/80">{children}</p>}
      </div>
      {action}
    </div>
  );
}

export function Figure({
  label,
  children,
  plain,
}: {
  label: string;
  children: ReactNode;
  /** Words and dates rather than an amount. */
  plain?: boolean;
}) {
  return (
    <div className="flex min-w-0 flex-col gap-0.5">
      <span className="text-xs font-semibold tracking-wide text-slate-400 uppercase">{label}</span>
      <span className={cn("text-sm text-slate-100", !plain && "font-mono tabular-nums")}>
        {children}
      </span>
    </div>
  );
}

// Shown only when a month's days fall under more than one rate.
export function RateSplitBox({
  projection,
  heading = "Mid-month rate split",
  formats,
}: {
  projection: Pick<LoanInterestProjectionDto, "calculation">;
  heading?: string;
  formats: Formats;
}) {
  const segments = projection.calculation.segments;
  if (segments.length <= 1) return null;
  return (
    <div className="rounded-md border border-slate-700 bg-slate-950/40 px-3 py-2 text-xs">
      <p className="font-semibold text-slate-200">{heading}</p>
      <p className="mt-0.5 text-slate-400">
        The month keeps one opening balance while days are split between effective rates. Payments
        during a month affect the following month’s interest.
      </p>
      <ul className="mt-1.5 flex flex-col gap-0.5 text-slate-300">
        {segments.map((segment) => (
          <li key={segment.period_start} className="flex justify-between gap-3">
            <span>
              {formats.longDate(segment.period_start)} – {formats.longDate(segment.period_end)}
            </span>
            <span className="font-mono tabular-nums">
              {segment.days} days at {formatRate(segment.annual_rate_micropct)}
            </span>
          </li>
        ))}
      </ul>
    </div>
  );
}
