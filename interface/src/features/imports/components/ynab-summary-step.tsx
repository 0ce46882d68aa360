import { CircleCheck } from "lucide-react";

import { Button } from "@/components/ui/button";
import { Notice } from "@/features/imports/components/notice";
import { StepTitle } from "@/features/imports/components/step-title";
import {
  dataDateRange,
  errorRate,
  HIGH_ERROR_RATE,
  listedIssues,
  transactionCount,
  type AccountConfig,
  type YnabPreview,
} from "@/features/imports/lib/ynab-preview";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { formatDecimal, formatPercent } from "@/lib/format";

export interface YnabSummaryStepProps {
  preview: YnabPreview;
  configs: readonly AccountConfig[];
  ledgerName: string;
  onBack: () => void;
  onStart: () => void;
}

export function Tile({ label, value }: { label: string; value: number }) {
  const { numberFormat } = useDisplaySettings();
  return (
    <div role="group" aria-label={label} className="card-base flex flex-col gap-1 px-4 py-3">
      <span className="text-xs font-semibold tracking-wide text-slate-400 uppercase">{label}</span>
      <span className="font-display text-2xl font-semibold text-slate-50 tabular-nums">
        {formatDecimal(value, numberFormat, 0)}
      </span>
    </div>
  );
}

export function YnabSummaryStep({
  preview,
  configs,
  ledgerName,
  onBack,
  onStart,
}: YnabSummaryStepProps) {
  const range = dataDateRange(preview);
  const issueTotal = preview.stats.register.error_count + preview.stats.plan.error_count;
  const rate = errorRate(preview);
  const { shown, more } = listedIssues(preview);
  const transfers = preview.stats.transfers;
  const { numberFormat } = useDisplaySettings();
  const n = (count: number) => formatDecimal(count, numberFormat, 0);

  return (
    <div className="flex flex-col gap-6">
      <StepTitle
        title="Import Summary"
        description="Review the import summary before proceeding."
      />
      <Notice tone="info">
        {`This import will add data only to “${ledgerName}”. Your other Quillmarsh budgets will not be merged into or overwritten.`}
      </Notice>
      <div className="grid grid-cols-4 gap-3">
        <Tile label="Accounts" value={configs.length} />
        <Tile label="Categories" value={preview.categories.length} />
        <Tile label="Transactions" value={transactionCount(preview)} />
        <Tile label="Budget Entries" value={preview.budgets.length} />
      </div>
      {range && (
        <section role="region" aria-label="Data Date Range" className="card-base px-4 py-3 text-sm">
          <h3 className="font-semibold text-slate-200">Data Date Range</h3>
          <p className="mt-1 text-slate-300">{`${range.start} - ${range.end}`}</p>
        </section>
      )}
      <section role="region" aria-label="Transfer Details" className="card-base px-4 py-3 text-sm">
        <h3 className="font-semibold text-slate-200">Transfer Details</h3>
        <dl className="mt-2 grid grid-cols-3 gap-3">
          {(
            [
              ["Matched Pairs", transfers.matched_pairs],
              ["Unmatched", transfers.unmatched],
              ["Starting Balances", preview.transactions.starting_balances.length],
            ] as const
          ).map(([label, value]) => (
            <div key={label} className="flex flex-col">
              <dt className="text-slate-400">{label}</dt>
              <dd className="font-semibold text-slate-100 tabular-nums">{n(value)}</dd>
            </div>
          ))}
        </dl>
      </section>
      {issueTotal > 0 ? (
        <section role="region" aria-label="Issues" className="flex flex-col gap-3">
          <p className="text-sm font-medium text-amber-300">{`${n(issueTotal)} row(s) with issues`}</p>
          {rate > HIGH_ERROR_RATE && (
            <Notice tone="warning" title="High Error Rate">
              {`Error rate of ${formatPercent(rate, numberFormat)} may indicate a file problem. Consider re-exporting from YNAB if results seem incomplete.`}
            </Notice>
          )}
          <ul className="max-h-60 overflow-y-auto rounded-lg border border-slate-800 bg-slate-900/60 px-4 py-2 text-sm">
            {shown.map((issue, index) => (
              <li key={index} className="flex flex-wrap gap-x-2 py-1">
                <span className="text-slate-400">{issue.source}</span>
                <span className="text-slate-300">{`Row ${n(issue.row_number)}:`}</span>
                <span className="text-red-400">{issue.error}</span>
              </li>
            ))}
            {more > 0 && (
              <li className="py-1 text-slate-400">{`...and ${n(more)} more with similar issues`}</li>
            )}
          </ul>
        </section>
      ) : (
        <p className="flex items-center gap-2 text-sm text-emerald-400">
          <CircleCheck aria-hidden className="size-4" />
          All data parsed successfully. Ready to import!
        </p>
      )}
      <div className="flex justify-between gap-2">
        <Button variant="outline" onClick={onBack}>
          Back
        </Button>
        <Button onClick={onStart}>Start Import</Button>
      </div>
    </div>
  );
}
