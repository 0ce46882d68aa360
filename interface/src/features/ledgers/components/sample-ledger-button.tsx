import { useNavigate } from "@tanstack/react-router";
import { BookOpen } from "lucide-react";
import { toast } from "sonner";

import { Button } from "@/components/ui/button";
import { Spinner } from "@/components/ui/spinner";
import { sampleLedgerInput } from "@/features/ledgers/lib/sample-ledger";
import { messageAwareErrorText } from "@/lib/errors";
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

  const run = async () => {
    let name: string;
    try {
      name = (await create(sampleLedgerInput(ledgers))).name;
    } catch (error) {
      toast.error("Failed to create sample budget", {
        description: messageAwareErrorText(error, "Please try again."),
      });
      return;
    }
    void navigate({ to: "/budget" });
    toast.success("Sample budget created", { description: `"${name}" is ready to explore.` });
  };

  return (
    <Button variant="outline" disabled={isCreating} onClick={() => void run()}>
      {isCreating ? <Spinner size="sm" /> : <BookOpen aria-hidden="true" />}
      {isCreating ? "Creating..." : "New Sample Budget"}
    </Button>
  );
}
