import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { TableCell, TableRow } from "@/components/ui/table";
import { useLoanInterestPosting } from "@/features/loan-interest/api/use-loan-interest";
import {
  ErrorBanner,
  Figure,
  useFormats,
  type Formats,
} from "@/features/loan-interest/components/common";
import { LoanDialog, LoanDialogFooter } from "@/features/loan-interest/components/loan-dialog";
import { LoanTable, NumberCell } from "@/features/loan-interest/components/loan-table";
import {
  formatRate,
  monthLabel,
  postingBreakdown,
} from "@/features/loan-interest/lib/loan-interest";
import type { LoanInterestPostingDto } from "@/types/api";

const SEGMENT_COLUMNS = [
  { label: "Period" },
  { label: "Days", numeric: true },
  { label: "Annual rate", numeric: true },
];

export interface PostingDialogProps {
  open: boolean;
  onClose: () => void;
  accountId: string;
  postingId: string | null;
}

function isNotFound(error: unknown): boolean {
  return (
    typeof error === "object" &&
    error !== null &&
    (error as { code?: unknown }).code === "not_found"
  );
}

export function PostingDialog({ open, onClose, accountId, postingId }: PostingDialogProps) {
  const formats = useFormats();
  const read = useLoanInterestPosting(open ? accountId : undefined, postingId ?? undefined);

  let body;
  if (read.isLoading) {
    body = <p className="text-sm text-slate-400">Loading posting detail…</p>;
  } else if (read.error && !isNotFound(read.error)) {
    body = (
      <ErrorBanner
        message="Unable to load this posting."
        onRetry={() => void read.refetch()}
        retrying={read.isFetching}
      />
    );
  } else if (!read.data) {
    body = <p className="text-sm text-slate-400">This posting is no longer available.</p>;
  } else {
    body = <PostingView posting={read.data} formats={formats} />;
  }

  return (
    <LoanDialog
      open={open}
      onClose={onClose}
      className="max-w-xl"
      title="Generated posting detail"
      description="The breakdown is read-only so automatic recalculation can remain safe and idempotent."
    >
      {body}
      <LoanDialogFooter>
        <Button onClick={onClose}>Done</Button>
      </LoanDialogFooter>
    </LoanDialog>
  );
}

function PostingView({ posting, formats }: { posting: LoanInterestPostingDto; formats: Formats }) {
  const { money, longDate } = formats;
  const breakdown = postingBreakdown(posting);
  return (
    <div className="flex flex-col gap-4 text-sm">
      <div className="flex items-start justify-between gap-3">
        <div>
          <h3 className="font-semibold text-slate-100">
            Generated interest · {monthLabel(posting.year, posting.month)}
          </h3>
          <p className="text-slate-400">
            Read-only calculation detail for the posting dated {longDate(posting.period_end)}.
          </p>
        </div>
        <Badge variant="secondary">Generated</Badge>
      </div>
      <div className="grid grid-cols-[1fr_2fr_1fr] gap-3 rounded-md border border-slate-800 px-3 py-2">
        <Figure label="Posting amount">{money(posting.interest_amount_minor)}</Figure>
        <Figure label="Statement period" plain>
          {longDate(posting.period_start)} – {longDate(posting.period_end)}
        </Figure>
        <Figure label="Transaction" plain>
          {posting.transaction_id ? "Created in ledger" : "Not materialized"}
        </Figure>
      </div>
      <p className="text-slate-400">
        This generated row is managed by the loan-interest engine. It does not consume budget; edit
        the loan payment or use a statement match for corrections.
      </p>
      <div className="grid grid-cols-3 gap-3">
        <Figure label="Opening balance">{money(breakdown.opening_balance_minor)}</Figure>
        <Figure label="Calendar days">{formats.count(breakdown.days_in_period)}</Figure>
        <Figure label="Interest">{money(breakdown.interest_amount_minor)}</Figure>
      </div>
      <LoanTable aria-label="Segments" columns={SEGMENT_COLUMNS}>
        {breakdown.segments.map((segment) => (
          <TableRow key={segment.period_start}>
            <TableCell>
              {longDate(segment.period_start)} – {longDate(segment.period_end)}
            </TableCell>
            <NumberCell>{formats.count(segment.days)}</NumberCell>
            <NumberCell>{formatRate(segment.annual_rate_micropct)}</NumberCell>
          </TableRow>
        ))}
      </LoanTable>
      <p className="text-xs text-slate-400">
        Payments during this month affect the following month’s interest base. This estimate uses
        the month’s opening balance for every segment.
      </p>
    </div>
  );
}
