import { Percent } from "lucide-react";
import { useCallback, useState } from "react";

import { Button } from "@/components/ui/button";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import {
  useLoanInterestDetails,
  useLoanInterestMutations,
  useLoanInterestProjection,
  useLoanInterestRecalculationPreview,
  useLoanSweepStatus,
} from "@/features/loan-interest/api/use-loan-interest";
import { ErrorBanner, Notice, useFormats } from "@/features/loan-interest/components/common";
import { LoanInterestDialog } from "@/features/loan-interest/components/loan-interest-dialog";
import { PostingDialog } from "@/features/loan-interest/components/posting-dialog";
import { RateChangeDialog } from "@/features/loan-interest/components/rate-change-dialog";
import { RefreshDialog } from "@/features/loan-interest/components/refresh-dialog";
import { SetupDialog } from "@/features/loan-interest/components/setup-dialog";
import { StatementDialog } from "@/features/loan-interest/components/statement-dialog";
import { currentRate, formatRate, yearMonthOf } from "@/features/loan-interest/lib/loan-interest";
import { todayIso } from "@/lib/dates";
import { useActiveLedgerId } from "@/stores/app-state";
import type { AccountDto } from "@/types/api";

export type LoanInterestAccount = Pick<
  AccountDto,
  "id" | "name" | "account_type" | "current_balance_minor"
>;

type OpenDialog =
  | { kind: "setup" }
  | { kind: "details" }
  | { kind: "rate" }
  | { kind: "statement" }
  | { kind: "refresh" }
  | { kind: "posting"; postingId: string };

// The register's loan-interest state: what the header, the banners and the dialogs share. Only
// a loan account reads anything.
export function useLoanInterestRegister(account: LoanInterestAccount | undefined) {
  const loan = account?.account_type === "loan" ? account : undefined;
  const accountId = loan?.id;
  const ledgerId = useActiveLedgerId();
  const today = todayIso();
  const thisMonth = yearMonthOf(today);

  const details = useLoanInterestDetails(accountId);
  const settings = details.data?.settings ?? null;
  const enabled = settings?.enabled === true;
  const projection = useLoanInterestProjection(
    enabled ? accountId : undefined,
    thisMonth?.year,
    thisMonth?.month,
  );
  const recalculation = useLoanInterestRecalculationPreview(accountId, enabled);
  const sweep = useLoanSweepStatus(ledgerId);
  const { materializeLoanInterestDue, materializeMutation } = useLoanInterestMutations();
  const rate = currentRate(details.data?.rates ?? [], today);

  const [dialog, setDialog] = useState<OpenDialog | null>(null);
  const openPosting = useCallback((row: { loan_interest_posting_id?: string | null }) => {
    if (row.loan_interest_posting_id) {
      setDialog({ kind: "posting", postingId: row.loan_interest_posting_id });
    }
  }, []);

  return {
    loan,
    details,
    settings,
    enabled,
    projection,
    recalculation,
    sweep,
    rate,
    retryDue: () => void materializeLoanInterestDue().catch(() => {}),
    retryingDue: materializeMutation.isPending,
    dialog,
    setDialog,
    openPosting,
  };
}

export type LoanInterestRegister = ReturnType<typeof useLoanInterestRegister>;

// The "Set up interest" button or the pill, beside the account type in the header.
export function LoanInterestHeaderControl({ state }: { state: LoanInterestRegister }) {
  const { money } = useFormats();
  const { loan, details, settings, enabled, projection, rate, setDialog } = state;
  if (!loan) return null;
  if (details.isSuccess && settings === null) {
    return (
      <Button
        size="sm"
        variant="outline"
        className="h-7"
        onClick={() => setDialog({ kind: "setup" })}
      >
        <Percent />
        Set up interest
      </Button>
    );
  }
  if (!settings) return null;
  const rateText = rate ? formatRate(rate.annual_rate_micropct) : "No rate";
  const interest = enabled && projection.data ? money(projection.data.interest_amount_minor) : null;
  const suffix = interest !== null ? ` · ${interest}` : enabled ? "" : " · paused";
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <button
          type="button"
          className="pill inline-flex cursor-pointer items-center gap-1.5 border border-slate-700 bg-slate-800/70 text-slate-200 hover:bg-slate-700"
          aria-label={`Loan interest: ${rateText}${suffix}`}
          onClick={() => setDialog({ kind: "details" })}
        >
          <Percent aria-hidden className="size-3 text-purple-300" />
          <span className={rate ? "font-mono" : "text-amber-400"}>{rateText}</span>
          {interest !== null && (
            <>
              <span aria-hidden className="text-slate-400">
                ·
              </span>
              <span className="font-mono">{interest}</span>
            </>
          )}
          {!enabled && (
            <>
              <span aria-hidden className="text-slate-400">
                ·
              </span>
              <span>paused</span>
            </>
          )}
        </button>
      </TooltipTrigger>
      <TooltipContent>Loan interest settings</TooltipContent>
    </Tooltip>
  );
}

export function LoanInterestBanners({ state }: { state: LoanInterestRegister }) {
  const { loan, details, enabled, projection, recalculation, sweep, retryDue, retryingDue } = state;
  if (!loan) return null;
  const failure = sweep.result?.failures?.find((f) => f.account_id === loan.id);
  const hasMoreDue = sweep.result?.has_more_due === true;
  const banners = [
    sweep.error && (
      <ErrorBanner key="sweep" message={sweep.error} onRetry={retryDue} retrying={retryingDue} />
    ),
    failure && (
      <ErrorBanner
        key="failure"
        message={failure.message}
        onRetry={retryDue}
        retrying={retryingDue}
      />
    ),
    hasMoreDue && (
      <ErrorBanner
        key="more"
        message="Some completed loan-interest periods still need to be generated."
        onRetry={retryDue}
        retrying={retryingDue}
      />
    ),
    details.isLoading && (
      <p key="loading" role="status" className="text-sm text-slate-400">
        Loading loan-interest settings…
      </p>
    ),
    details.isError && (
      <ErrorBanner
        key="details"
        message="Unable to load loan-interest settings."
        onRetry={() => void details.refetch()}
        retrying={details.isFetching}
      />
    ),
    enabled && recalculation.data?.has_changes && (
      <Notice
        key="refresh"
        title="Loan interest needs refresh."
        action={
          <Button size="sm" variant="outline" onClick={() => state.setDialog({ kind: "refresh" })}>
            Review refresh
          </Button>
        }
      />
    ),
    enabled && projection.isError && (
      <ErrorBanner
        key="projection"
        message="Unable to load projected interest."
        onRetry={() => void projection.refetch()}
        retrying={projection.isFetching}
      />
    ),
  ].filter(Boolean);
  if (banners.length === 0) return null;
  return (
    <div aria-label="Loan interest" role="region" className="flex flex-col gap-2">
      {banners}
    </div>
  );
}

export function LoanInterestDialogs({ state }: { state: LoanInterestRegister }) {
  const { loan, details, enabled, recalculation, rate, dialog, setDialog } = state;
  if (!loan) return null;
  const close = () => setDialog(null);
  const kind = dialog?.kind;
  return (
    <>
      <SetupDialog
        open={kind === "setup"}
        onClose={close}
        accountId={loan.id}
        accountName={loan.name}
        currentRateMicropct={rate?.annual_rate_micropct ?? null}
      />
      {details.data?.settings && (
        <LoanInterestDialog
          open={kind === "details"}
          onClose={close}
          details={details.data}
          refreshing={details.isFetching}
          needsRefresh={enabled && recalculation.data?.has_changes === true}
          onAddRateChange={() => setDialog({ kind: "rate" })}
          onMatchStatement={() => setDialog({ kind: "statement" })}
          onReviewRefresh={() => setDialog({ kind: "refresh" })}
        />
      )}
      <RateChangeDialog
        open={kind === "rate"}
        onClose={close}
        accountId={loan.id}
        currentRateMicropct={rate?.annual_rate_micropct ?? null}
      />
      <StatementDialog
        open={kind === "statement"}
        onClose={close}
        accountId={loan.id}
        currentBalanceMinor={loan.current_balance_minor}
      />
      <RefreshDialog open={kind === "refresh"} onClose={close} accountId={loan.id} />
      <PostingDialog
        open={kind === "posting"}
        onClose={close}
        accountId={loan.id}
        postingId={dialog?.kind === "posting" ? dialog.postingId : null}
      />
    </>
  );
}
