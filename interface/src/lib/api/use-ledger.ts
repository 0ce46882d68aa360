import { useQuery } from "@tanstack/react-query";

import { ledgerGet } from "@/lib/api/ledgers";
import { ledgerKeys } from "@/lib/query-keys";

export function useLedger(id: string | null | undefined) {
  return useQuery({
    queryKey: ledgerKeys.detail(id ?? ""),
    queryFn: () => ledgerGet(id!),
    enabled: typeof id === "string" && id.length > 0,
  });
}
