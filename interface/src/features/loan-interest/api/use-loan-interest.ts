import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { toast } from "sonner";

import {
  loanInterestAddRate,
  loanInterestAddRatePreview,
  loanInterestConfigurationPreview,
  loanInterestConfigure,
  loanInterestGet,
  loanInterestGetPosting,
  loanInterestGetProjection,
  loanInterestMatchStatement,
  loanInterestRecalculateApply,
  loanInterestRecalculationPreview,
  loanInterestUpdateSettings,
} from "@/features/loan-interest/api/commands";
import { loanInterestMaterializeDue } from "@/lib/api/due-items";
import { messageAwareErrorText } from "@/lib/errors";
import { loanInterestKeys } from "@/lib/query-keys";
import { markStaleAfterWrite, type WriteCommand } from "@/lib/stale-after-write";
import { sweepLoanInterest } from "@/lib/sweep";
import { useActiveLedgerId } from "@/stores/app-state";
import type {
  AddLoanInterestRateInput,
  CreateLoanInterestSettingsInput,
  CreateLoanStatementAdjustmentInput,
  LoanInterestMaterializationSummaryDto,
  UpdateLoanInterestSettingsInput,
} from "@/types/api";

const FRESH_MS = 30_000;
const NONE = "none";

export interface LoanSweepStatus {
  result: LoanInterestMaterializationSummaryDto | null;
  error: string | null;
}

export const NO_LOAN_SWEEP_STATUS: LoanSweepStatus = { result: null, error: null };

export const DUE_INTEREST_FALLBACK = "Some loan interest could not be generated.";

export function useLoanInterestDetails(accountId: string | undefined) {
  return useQuery({
    queryKey: loanInterestKeys.details(accountId ?? NONE),
    queryFn: () => loanInterestGet(accountId!),
    enabled: Boolean(accountId),
    staleTime: FRESH_MS,
  });
}

export function useLoanInterestProjection(
  accountId: string | undefined,
  year: number | undefined,
  month: number | undefined,
) {
  return useQuery({
    queryKey: loanInterestKeys.projection(accountId ?? NONE, year ?? 0, month ?? 0),
    queryFn: () => loanInterestGetProjection(accountId!, year!, month!),
    enabled: Boolean(accountId) && Boolean(year) && Boolean(month),
    staleTime: FRESH_MS,
  });
}

export function useLoanInterestPosting(accountId: string | undefined, id: string | undefined) {
  return useQuery({
    queryKey: loanInterestKeys.posting(accountId ?? NONE, id ?? NONE),
    queryFn: () => loanInterestGetPosting(id!),
    enabled: Boolean(accountId) && Boolean(id),
    staleTime: FRESH_MS,
  });
}

export function useLoanInterestRecalculationPreview(
  accountId: string | undefined,
  enabled: boolean,
) {
  return useQuery({
    queryKey: loanInterestKeys.recalculationPreview(accountId ?? NONE),
    queryFn: () => loanInterestRecalculationPreview(accountId!, null),
    enabled: Boolean(accountId) && enabled,
    staleTime: FRESH_MS,
  });
}

// Kept only in the cache: the due-items sweep and the retry below write it, nothing reads it
// from the core.
export function useLoanSweepStatus(ledgerId: string): LoanSweepStatus {
  const queryClient = useQueryClient();
  const key = loanInterestKeys.sweepStatus(ledgerId);
  const { data } = useQuery({
    queryKey: key,
    queryFn: () => queryClient.getQueryData<LoanSweepStatus>(key) ?? NO_LOAN_SWEEP_STATUS,
    initialData: NO_LOAN_SWEEP_STATUS,
    staleTime: Infinity,
  });
  return data;
}

export function useLoanInterestMutations() {
  const ledgerId = useActiveLedgerId();
  const queryClient = useQueryClient();

  const refreshAccount = (command: WriteCommand, accountId: string) =>
    markStaleAfterWrite(queryClient, command, ledgerId, { accountId });

  // The refresh is awaited so the success toast comes once the screens show the change.
  const succeed = (message: string) => () => toast.success(message);
  const fail = (fallback: string) => (error: unknown) =>
    toast.error(messageAwareErrorText(error, fallback));

  const configureMutation = useMutation({
    mutationFn: (input: CreateLoanInterestSettingsInput) => loanInterestConfigure(ledgerId, input),
    // The past months the set-up estimate announced are generated at once, by the due-items
    // sweep's own job, so they are in the register when the toast appears. The job goes first:
    // the core answers in order, so the reads marked stale here come back with its postings, and
    // the job's own marks join those reads instead of asking again. The job never rejects; its
    // failure stays in the ledger's sweep status, and the interest is on all the same.
    onSuccess: (_reply, input) =>
      Promise.all([
        sweepLoanInterest(queryClient, ledgerId),
        refreshAccount("loan_interest_configure", input.account_id),
      ]).then(succeed("Loan interest automation enabled.")),
    onError: fail("Failed to configure loan interest."),
  });
  const configurationPreviewMutation = useMutation({
    mutationFn: (input: CreateLoanInterestSettingsInput) =>
      loanInterestConfigurationPreview(ledgerId, input),
  });
  const updateSettingsMutation = useMutation({
    mutationFn: ({
      accountId,
      input,
    }: {
      accountId: string;
      input: UpdateLoanInterestSettingsInput;
    }) => loanInterestUpdateSettings(accountId, input),
    onSuccess: (_reply, { accountId }) =>
      refreshAccount("loan_interest_update_settings", accountId).then(
        succeed("Loan interest settings updated."),
      ),
    onError: fail("Failed to update loan interest settings."),
  });
  const addRateMutation = useMutation({
    mutationFn: (input: AddLoanInterestRateInput) => loanInterestAddRate(input),
    onSuccess: (_reply, input) =>
      refreshAccount("loan_interest_add_rate", input.account_id).then(
        succeed("Interest-rate change saved."),
      ),
    onError: fail("Failed to save the interest-rate change."),
  });
  const ratePreviewMutation = useMutation({
    mutationFn: (input: AddLoanInterestRateInput) => loanInterestAddRatePreview(input),
    onError: fail("Failed to preview the interest-rate change."),
  });
  const recalculationPreviewMutation = useMutation({
    mutationFn: ({ accountId, asOf }: { accountId: string; asOf: string | null }) =>
      loanInterestRecalculationPreview(accountId, asOf),
    onError: fail("Failed to preview the loan-interest recalculation."),
  });
  const recalculateMutation = useMutation({
    mutationFn: ({ accountId, asOf }: { accountId: string; asOf: string | null }) =>
      loanInterestRecalculateApply(accountId, asOf),
    onSuccess: (_reply, { accountId }) =>
      refreshAccount("loan_interest_recalculate_apply", accountId).then(
        succeed("Loan interest refreshed."),
      ),
    onError: fail("Failed to refresh loan interest."),
  });
  const matchStatementMutation = useMutation({
    mutationFn: (input: CreateLoanStatementAdjustmentInput) => loanInterestMatchStatement(input),
    onSuccess: (_reply, input) =>
      refreshAccount("loan_interest_match_statement", input.account_id).then(
        succeed("Loan statement balance matched."),
      ),
    onError: fail("Failed to match the loan statement balance."),
  });
  const materializeMutation = useMutation({
    mutationFn: () => loanInterestMaterializeDue(ledgerId),
    onSuccess: (result) => {
      queryClient.setQueryData<LoanSweepStatus>(loanInterestKeys.sweepStatus(ledgerId), {
        result,
        error: null,
      });
      return markStaleAfterWrite(queryClient, "loan_interest_materialize_due", ledgerId);
    },
    onError: (error) => {
      const text = messageAwareErrorText(error, DUE_INTEREST_FALLBACK);
      queryClient.setQueryData<LoanSweepStatus>(loanInterestKeys.sweepStatus(ledgerId), {
        result: null,
        error: text,
      });
      toast.error(text);
    },
  });

  return {
    configureLoanInterest: configureMutation.mutateAsync,
    previewLoanInterestConfiguration: configurationPreviewMutation.mutateAsync,
    updateLoanInterestSettings: updateSettingsMutation.mutateAsync,
    addLoanInterestRate: addRateMutation.mutateAsync,
    previewLoanInterestRateChange: ratePreviewMutation.mutateAsync,
    previewLoanInterestRecalculation: recalculationPreviewMutation.mutateAsync,
    recalculateLoanInterest: recalculateMutation.mutateAsync,
    refreshLoanInterest: recalculateMutation.mutateAsync,
    matchLoanStatement: matchStatementMutation.mutateAsync,
    materializeLoanInterestDue: materializeMutation.mutateAsync,
    configureMutation,
    configurationPreviewMutation,
    updateSettingsMutation,
    addRateMutation,
    ratePreviewMutation,
    recalculationPreviewMutation,
    recalculateMutation,
    matchStatementMutation,
    materializeMutation,
  };
}
