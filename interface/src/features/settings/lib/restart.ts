import type { QueryClient } from "@tanstack/react-query";
import { toast } from "sonner";

import { keepSuccessForReload } from "@/lib/after-reload";
import { APP_STATE_STORAGE_KEY } from "@/stores/app-state";

// After the database under the page was replaced, nothing the page remembers about it holds:
// the cache goes, the persisted store goes (it names the open ledger, which may not exist any
// more), and the page starts afresh. The sidebar's folding keys are the person's and stay.
// `outcome` is the success toast of what replaced the database: shown now, and again by the
// reloaded page, since the reload takes this one away before anyone can read it.
export function restartInterface(
  queryClient: QueryClient,
  outcome: string,
  reload: () => void = () => window.location.reload(),
): void {
  toast.success(outcome);
  keepSuccessForReload(outcome);
  queryClient.clear();
  // Last before the reload, so nothing the cleared cache sets off can write the store back.
  window.localStorage.removeItem(APP_STATE_STORAGE_KEY);
  reload();
}
