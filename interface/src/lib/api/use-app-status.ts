import { useQuery } from "@tanstack/react-query";

import { appCheckForUpdates, appGetInfo } from "@/lib/api/app";
import { UPDATES_STALE_TIME_MS } from "@/lib/query-client";
import { appKeys } from "@/lib/query-keys";

// The check blocks the core for up to its timeout, so one answer serves for hours.
export function useUpdateStatus() {
  return useQuery({
    queryKey: appKeys.updates,
    queryFn: appCheckForUpdates,
    staleTime: UPDATES_STALE_TIME_MS,
  });
}

export function useAppInfo() {
  return useQuery({ queryKey: appKeys.info, queryFn: appGetInfo });
}
