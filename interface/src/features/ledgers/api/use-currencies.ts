import { useQuery } from "@tanstack/react-query";

import { currencyList } from "@/features/ledgers/api/commands";
import { currencyKeys } from "@/lib/query-keys";

// The currency table is built into the core and never changes while it runs.
export function useCurrencies() {
  const query = useQuery({
    queryKey: currencyKeys.all,
    queryFn: currencyList,
    staleTime: Infinity,
  });
  return {
    currencies: query.data,
    isLoading: query.isLoading,
    error: query.error,
    refetch: query.refetch,
  };
}
