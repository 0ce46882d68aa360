import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useMemo } from "react";

import {
  ledgerCreate,
  ledgerCreateSample,
  ledgerDelete,
  ledgerList,
  ledgerStatsList,
  ledgerUpdatePreferences,
} from "@/features/ledgers/api/commands";
import { ledgerKeys } from "@/lib/query-keys";
import { markStaleAfterWrite } from "@/lib/stale-after-write";
import { dataService } from "@/services/data-service";
import { useAppState } from "@/stores/app-state";
import type {
  CreateLedgerInput,
  DateFormat,
  LedgerDto,
  LedgerStatsDto,
  NumberFormat,
  SetupMethod,
  UpdateLedgerPreferencesInput,
} from "@/types/api";

export interface CreateLedgerRequest {
  name: string;
  description?: string | null;
  currency: string;
  date_format: DateFormat;
  number_format: NumberFormat;
  setup_method: SetupMethod;
}

export interface UpdateLedgerRequest extends UpdateLedgerPreferencesInput {
  id: string;
}

// The ledger list and its writes. Usable outside the ledger shell: it needs no open ledger.
export function useLedgers() {
  const queryClient = useQueryClient();
  const setActiveLedger = useAppState((s) => s.setActiveLedger);
  const forgetLedgerUsage = useAppState((s) => s.forgetLedgerUsage);
  const clearActiveLedger = useAppState((s) => s.clearActiveLedger);

  const list = useQuery({ queryKey: ledgerKeys.all, queryFn: ledgerList });

  // A created ledger is in the list at once and becomes the open one.
  const adoptCreated =
    (command: "ledger_create" | "ledger_create_sample") => (ledger: LedgerDto) => {
      queryClient.setQueryData<LedgerDto[]>(ledgerKeys.all, (old) => {
        if (!old) return [ledger];
        const at = old.findIndex((l) => l.id === ledger.id);
        if (at < 0) return [ledger, ...old];
        const next = [...old];
        next[at] = ledger;
        return next;
      });
      queryClient.setQueryData(ledgerKeys.detail(ledger.id), ledger);
      void markStaleAfterWrite(queryClient, command, ledger.id);
      setActiveLedger(ledger.id);
    };

  const create = useMutation({
    mutationFn: ({ setup_method, ...input }: CreateLedgerRequest) =>
      ledgerCreate(
        {
          name: input.name,
          description: input.description,
          currency: input.currency,
          date_format: input.date_format,
          number_format: input.number_format,
        },
        setup_method,
      ),
    onSuccess: adoptCreated("ledger_create"),
  });

  const createSample = useMutation({
    mutationFn: (input: CreateLedgerInput) => ledgerCreateSample(input),
    onSuccess: adoptCreated("ledger_create_sample"),
  });

  const update = useMutation({
    mutationFn: ({ id, ...changes }: UpdateLedgerRequest) => ledgerUpdatePreferences(id, changes),
    onSuccess: async (_ledger, { id }) => {
      dataService.forgetLedger(id);
      await markStaleAfterWrite(queryClient, "ledger_update_preferences", id);
    },
  });

  const remove = useMutation({
    mutationFn: (id: string) => ledgerDelete(id),
    onSuccess: async (_reply, id) => {
      forgetLedgerUsage(id);
      queryClient.removeQueries({ queryKey: ledgerKeys.detail(id), exact: true });
      if (useAppState.getState().activeLedgerId === id) clearActiveLedger();
      await markStaleAfterWrite(queryClient, "ledger_delete", id);
    },
  });

  return {
    ledgers: list.data ?? [],
    isLoading: list.isLoading,
    error: list.error,
    createLedger: create.mutateAsync,
    createSampleLedger: createSample.mutateAsync,
    updateLedger: update.mutateAsync,
    deleteLedger: remove.mutateAsync,
    isCreating: create.isPending,
    isCreatingSample: createSample.isPending,
    isUpdating: update.isPending,
    isDeleting: remove.isPending,
  };
}

export function useLedgerStats() {
  const stats = useQuery({ queryKey: ledgerKeys.stats, queryFn: ledgerStatsList, staleTime: 0 });
  const byLedgerId = useMemo(() => {
    const map = new Map<string, LedgerStatsDto>();
    for (const s of stats.data ?? []) map.set(s.ledger_id, s);
    return map;
  }, [stats.data]);
  return { stats: stats.data ?? [], byLedgerId, isLoading: stats.isLoading, error: stats.error };
}
