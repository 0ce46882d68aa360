import { QueryClient } from "@tanstack/react-query";

import {
  accountDeletionInfoKeys,
  appKeys,
  categoryDeletionInfoKeys,
  categoryGroupDeletionInfoKeys,
  currencyKeys,
  ledgerKeys,
  mcpKeys,
} from "@/lib/query-keys";

export const DEFAULT_STALE_TIME_MS = 30_000;
export const UPDATES_STALE_TIME_MS = 21_600_000;
export const MCP_STATUS_REFETCH_MS = 15_000;

// One cache for the page. Reads that must always be fresh or never go stale say so here, so a
// screen that reads the same key cannot forget it.
export function createQueryClient(): QueryClient {
  const client = new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: DEFAULT_STALE_TIME_MS,
        retry: 1,
        refetchOnWindowFocus: false,
      },
    },
  });
  client.setQueryDefaults(ledgerKeys.stats, { staleTime: 0 });
  client.setQueryDefaults(accountDeletionInfoKeys.root, { staleTime: 0 });
  client.setQueryDefaults(categoryDeletionInfoKeys.root, { staleTime: 0 });
  client.setQueryDefaults(categoryGroupDeletionInfoKeys.root, { staleTime: 0 });
  client.setQueryDefaults(mcpKeys.token, { staleTime: 0 });
  client.setQueryDefaults(currencyKeys.all, { staleTime: Infinity });
  client.setQueryDefaults(appKeys.updates, { staleTime: UPDATES_STALE_TIME_MS });
  return client;
}

export const queryClient = createQueryClient();
