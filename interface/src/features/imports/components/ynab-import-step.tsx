import { useQueryClient } from "@tanstack/react-query";
import { ArrowRight, CircleCheckBig, TriangleExclamationPoint } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import { Button } from "@/components/ui/button";
import { Spinner } from "@/components/ui/spinner";
import { executeYnabImport, type YnabImportCounts } from "@/features/imports/api/imports";
import { Notice } from "@/features/imports/components/notice";
import { Tile } from "@/features/imports/components/ynab-summary-step";
import {
  buildImportRequest,
  type AccountConfig,
  type YnabPreview,
} from "@/features/imports/lib/ynab-preview";
import { messageAwareErrorText } from "@/lib/errors";
import { markStaleAfterWrite } from "@/lib/stale-after-write";

export interface YnabImportStepProps {
  ledgerId: string;
  ledgerName: string;
  preview: YnabPreview;
  configs: readonly AccountConfig[];
  onTryAgain: () => void;
  onGoToBudget: () => void;
}

type Outcome =
  | { kind: "running" }
  | { kind: "success"; counts: YnabImportCounts }
  | { kind: "failure"; message: string | null };

export function YnabImportStep({
  ledgerId,
  ledgerName,
  preview,
  configs,
  onTryAgain,
  onGoToBudget,
}: YnabImportStepProps) {
  const queryClient = useQueryClient();
  const [outcome, setOutcome] = useState<Outcome>({ kind: "running" });
  // The import writes a whole ledger and may run once only, however often the step mounts.
  const sent = useRef(false);

  useEffect(() => {
    if (sent.current) return;
    sent.current = true;
    executeYnabImport(buildImportRequest(ledgerId, preview, configs)).then(
      async (reply) => {
        if (!reply.success) {
          setOutcome({
            kind: "failure",
            message: reply.errors.length > 0 ? reply.errors.join(", ") : "Import failed",
          });
          return;
        }
        await markStaleAfterWrite(queryClient, "import_ynab_execute", ledgerId);
        setOutcome(
          reply.stats
            ? { kind: "success", counts: reply.stats }
            : { kind: "failure", message: reply.errors.join(", ") || null },
        );
      },
      (error: unknown) =>
        setOutcome({
          kind: "failure",
          message: messageAwareErrorText(error, "An unexpected error occurred"),
        }),
    );
  }, [ledgerId, preview, configs, queryClient]);

  if (outcome.kind === "running") {
    return (
      <div role="status" className="flex flex-col items-center gap-3 py-20 text-center">
        <Spinner size="lg" />
        <p className="font-display text-lg font-semibold text-slate-100">Importing your data...</p>
        <p className="text-sm text-slate-400">
          This may take a moment depending on the amount of data.
        </p>
      </div>
    );
  }

  if (outcome.kind === "failure") {
    return (
      <div className="flex flex-col items-center gap-4 py-10 text-center">
        <TriangleExclamationPoint aria-hidden className="size-14 text-red-400" />
        <h2 className="font-display text-2xl font-semibold text-slate-50">Import Failed</h2>
        <p className="text-sm text-slate-400">Something went wrong during the import.</p>
        <Notice tone="error" title="Error" className="w-full max-w-xl text-left">
          {outcome.message || "An unknown error occurred"}
        </Notice>
        <div className="flex gap-2">
          <Button variant="outline" onClick={onTryAgain}>
            Try Again
          </Button>
          <Button onClick={onGoToBudget}>Back to Budget</Button>
        </div>
      </div>
    );
  }

  const { counts } = outcome;
  return (
    <div className="flex flex-col items-center gap-6 py-6 text-center">
      <CircleCheckBig aria-hidden className="size-16 text-emerald-400" />
      <div className="flex flex-col gap-1">
        <h2 className="font-display text-2xl font-semibold text-slate-50">Import Complete!</h2>
        <p className="text-sm text-slate-400">Your YNAB data has been successfully imported.</p>
      </div>
      <section
        role="region"
        aria-label="What was imported:"
        className="flex w-full flex-col gap-3 rounded-xl border border-slate-800 p-4 text-left"
      >
        <h3 className="text-sm font-semibold text-slate-200">What was imported:</h3>
        <div className="grid grid-cols-4 gap-3">
          <Tile label="Accounts" value={counts.accounts_created} />
          <Tile label="Groups" value={counts.category_groups_created} />
          <Tile label="Categories" value={counts.categories_created} />
          <Tile label="Budget entries" value={counts.budgets_created} />
        </div>
      </section>
      <section
        role="region"
        aria-label="Transactions created"
        className="flex w-full flex-col gap-3 rounded-xl border border-slate-800 p-4 text-left"
      >
        <h3 className="text-sm font-semibold text-slate-200">Transactions created</h3>
        <p className="text-sm text-slate-400">
          Quillmarsh reports regular and unmatched rows separately from matched transfer pairs and
          starting balances.
        </p>
        <div className="grid grid-cols-3 gap-3">
          <Tile label="Regular & unmatched" value={counts.transactions_created} />
          <Tile label="Matched transfer pairs" value={preview.transactions.transfers.length} />
          <Tile label="Starting balances" value={preview.transactions.starting_balances.length} />
        </div>
        <p className="text-xs text-slate-400">
          Each matched transfer pair creates two linked transaction rows.
        </p>
      </section>
      <Button onClick={onGoToBudget}>
        {`Go to ${ledgerName}`}
        <ArrowRight />
      </Button>
    </div>
  );
}
