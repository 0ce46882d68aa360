import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { TableCell, TableRow } from "@/components/ui/table";
import { Notice, useFormats } from "@/features/loan-interest/components/common";
import { LoanDialog, LoanDialogFooter } from "@/features/loan-interest/components/loan-dialog";
import { LoanTable, NumberCell } from "@/features/loan-interest/components/loan-table";
import {
  currentRate,
  formatRate,
  rateBadge,
  ratesNewestFirst,
} from "@/features/loan-interest/lib/loan-interest";
import { todayIso } from "@/lib/dates";
import type { LoanInterestDetailsDto } from "@/types/api";

const RATE_COLUMNS = [{ label: "Effective date" }, { label: "Annual rate", numeric: true }];

export interface LoanInterestDialogProps {
  open: boolean;
  onClose: () => void;
  details: LoanInterestDetailsDto;
  /** The details are being read again. */
  refreshing: boolean;
  needsRefresh: boolean;
  onAddRateChange: () => void;
  onMatchStatement: () => void;
  onReviewRefresh: () => void;
}

export function LoanInterestDialog({
  open,
  onClose,
  details,
  refreshing,
  needsRefresh,
  onAddRateChange,
  onMatchStatement,
  onReviewRefresh,
}: LoanInterestDialogProps) {
  const { longDate, count } = useFormats();
  const settings = details.settings;
  const today = todayIso();
  const current = currentRate(details.rates, today);
  const rates = ratesNewestFirst(details.rates);

  return (
    <LoanDialog
      open={open}
      onClose={onClose}
      className="max-w-lg"
      title="Interest"
      badge={
        <Badge variant={settings?.enabled ? "default" : "secondary"}>
          {settings?.enabled ? "On" : "Paused"}
        </Badge>
      }
      description={
        current && settings
          ? `Accrues from ${longDate(settings.accrual_start_date)}`
          : "No rate is effective today."
      }
      descriptionClassName={current ? undefined : "text-amber-400"}
    >
      {settings?.enabled && needsRefresh && (
        <Notice
          title="Loan interest needs refresh"
          action={
            <Button size="sm" variant="outline" onClick={onReviewRefresh}>
              Review refresh
            </Button>
          }
        >
          A payment, rate, or balance change affects one or more generated months. Review the
          affected periods before applying the update.
        </Notice>
      )}
      <section aria-label="Rate history" className="flex flex-col gap-2">
        <h3 className="text-sm font-semibold text-slate-200">
          Rate history ({count(details.rates.length)})
        </h3>
        {rates.length === 0 ? (
          <p className="text-sm text-slate-400">No rate history has been saved yet.</p>
        ) : (
          <LoanTable columns={RATE_COLUMNS} className="max-h-60 overflow-y-auto">
            {rates.map((rate) => {
              const badge = rateBadge(rate, current, today);
              return (
                <TableRow key={rate.effective_date}>
                  <TableCell>
                    <span className="flex items-center gap-2">
                      {longDate(rate.effective_date)}
                      {badge && (
                        <Badge
                          variant={badge === "Current" ? "default" : "outline"}
                          className="px-1.5 py-0 text-[10px]"
                        >
                          {badge}
                        </Badge>
                      )}
                    </span>
                  </TableCell>
                  <NumberCell>{formatRate(rate.annual_rate_micropct)}</NumberCell>
                </TableRow>
              );
            })}
          </LoanTable>
        )}
      </section>
      <LoanDialogFooter>
        <Button variant="outline" disabled={refreshing} onClick={onMatchStatement}>
          Match statement
        </Button>
        <Button disabled={refreshing} onClick={onAddRateChange}>
          Add rate change
        </Button>
      </LoanDialogFooter>
    </LoanDialog>
  );
}
