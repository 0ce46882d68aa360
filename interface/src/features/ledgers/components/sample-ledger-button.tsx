import { useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { BookOpen } from "lucide-react";
import { useState } from "react";
import { toast } from "sonner";

import { Button } from "@/components/ui/button";
import { Spinner } from "@/components/ui/spinner";
import { sampleLedgerInput } from "@/features/ledgers/lib/sample-ledger";
import { messageAwareErrorText } from "@/lib/errors";
import { categoryGroupKeys } from "@/lib/query-keys";
import { readsSettled } from "@/lib/reads-settled";
import type { CreateLedgerInput, LedgerDto } from "@/types/api";

export interface SampleLedgerButtonProps {
  ledgers: readonly LedgerDto[];
  // The ledgers hook's sample creation, which makes the new sample the open ledger. It comes from
  // the list screen: a second reader of a failed list here would read it again on every mount.
  create: (input: CreateLedgerInput) => Promise<LedgerDto>;
  isCreating: boolean;
}

export function SampleLedgerButton({ ledgers, create, isCreating }: SampleLedgerButtonProps) {
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  // Busy from the click until the budget is drawn, not only while the core creates it.
  const [running, setRunning] = useState(false);
  const busy = isCreating || running;

  const run = async () => {
    if (busy) return;
    setRunning(true);
    let name: string;
    try {
      const ledger = await create(sampleLedgerInput(ledgers));
      name = ledger.name;
      await navigate({ to: "/budget" });
      // The budget screen draws once its categories are read; its months are read beside them.
      await readsSettled(queryClient, [categoryGroupKeys.list(ledger.id, true)]);
    } catch (error) {
      toast.error("Failed to create sample budget", {
        description: messageAwareErrorText(error, "Please try again."),
      });
      return;
    } finally {
      setRunning(false);
    }
    toast.success("Sample budget created", { description: `"${name}" is ready to explore.` });
  };

  return (
    <Button variant="outline" disabled={busy} onClick={() => void run()}>
      {busy ? <Spinner size="sm" /> : <BookOpen aria-hidden="true" />}
      {busy ? "Creating..." : "New Sample Budget"}
    </Button>
  );
}
