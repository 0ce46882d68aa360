import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";

import { msUntilNextSweep, startSweep } from "@/lib/sweep";

// Asks the core for what fell due: on entering the ledger, whenever the window comes back, and
// just after each local midnight. Answers whether the entering sweep's recurring job is done;
// the loan job is never waited for.
export function useDueItemsSweep(ledgerId: string): boolean {
  const client = useQueryClient();
  const [readyFor, setReadyFor] = useState<string | null>(null);

  useEffect(() => {
    let active = true;
    let timer: ReturnType<typeof setTimeout> | undefined;

    void startSweep(client, ledgerId).recurring.then(() => {
      if (active) setReadyFor(ledgerId);
    });

    const onFocus = () => void startSweep(client, ledgerId);
    const onVisibility = () => {
      if (document.visibilityState === "visible") void startSweep(client, ledgerId);
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisibility);

    const arm = () => {
      timer = setTimeout(() => {
        const jobs = startSweep(client, ledgerId);
        void Promise.all([jobs.recurring, jobs.loan]).then(() => {
          if (active) arm();
        });
      }, msUntilNextSweep(new Date()));
    };
    arm();

    return () => {
      active = false;
      clearTimeout(timer);
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [client, ledgerId]);

  return readyFor === ledgerId;
}
