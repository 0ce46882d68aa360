import type { QueryClient } from "@tanstack/react-query";

import { APP_STATE_STORAGE_KEY } from "@/stores/app-state";

// After the database under the page was replaced, nothing the page remembers about it holds:
// the cache goes, the persisted store goes (it names the open ledger, which may not exist any
// more), and the page starts afresh. The sidebar's folding keys are the person's and stay.
export function restartInterface(
  queryClient: QueryClient,
  reload: () => void = () => window.location.reload(),
): void {
  queryClient.clear();
  // Last before the reload, so nothing the cleared cache sets off can write the store back.
  window.localStorage.removeItem(APP_STATE_STORAGE_KEY);
  reload();
}
