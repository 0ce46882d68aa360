import { useQuery } from "@tanstack/react-query";

import { recurringTransactionPreview } from "@/lib/api/recurring";
import { recurringKeys } from "@/lib/query-keys";
import type { IntervalUnit } from "@/types/api";

export const PREVIEW_COUNT = 3;

export interface PreviewRequest {
  start_date: string;
  interval_count: number;
  interval_unit: IntervalUnit;
  count?: number;
}

// The first dates of a schedule; the previous answer stays on screen while the next one loads.
export function useRecurrencePreview(
  request: PreviewRequest = { start_date: "", interval_count: 1, interval_unit: "month" },
) {
  const count = request.count ?? PREVIEW_COUNT;
  const { start_date, interval_count, interval_unit } = request;
  return useQuery({
    queryKey: recurringKeys.preview(start_date, interval_count, interval_unit, count),
    queryFn: () =>
      recurringTransactionPreview({ start_date, interval_count, interval_unit, count }),
    enabled: start_date !== "" && interval_count > 0,
    staleTime: Infinity,
    placeholderData: (previous) => previous,
  });
}
