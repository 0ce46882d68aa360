import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";

import {
  mcpGetToken,
  mcpRotateToken,
  mcpSetEnabled,
  mcpStatus,
} from "@/features/settings/api/commands";
import { MCP_STATUS_REFETCH_MS } from "@/lib/query-client";
import { mcpKeys } from "@/lib/query-keys";
import type { McpStatusDto } from "@/types/api";

// Read again on a timer while the card is shown: the last-request time moves and the server
// can fail on its own.
export function useMcpStatus() {
  return useQuery({
    queryKey: mcpKeys.status,
    queryFn: mcpStatus,
    refetchInterval: MCP_STATUS_REFETCH_MS,
  });
}

export function useSetMcpEnabled() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (enabled: boolean) => mcpSetEnabled(enabled),
    onSuccess: (status: McpStatusDto) => queryClient.setQueryData(mcpKeys.status, status),
  });
}

export function useTokenReads() {
  const queryClient = useQueryClient();
  // A secret outlives the screen nowhere, not even in the cache.
  useEffect(() => () => queryClient.removeQueries({ queryKey: mcpKeys.token }), [queryClient]);
  return {
    // Always asks the core: the card holds the answer itself from then on.
    fetchToken: () =>
      queryClient.fetchQuery({ queryKey: mcpKeys.token, queryFn: mcpGetToken, staleTime: 0 }),
    rotateToken: async () => {
      const token = await mcpRotateToken();
      queryClient.setQueryData(mcpKeys.token, token);
      return token;
    },
  };
}
