import { useMutation } from "@tanstack/react-query";
import { Upload } from "lucide-react";
import { useId } from "react";
import { toast } from "sonner";

import { Button } from "@/components/ui/button";
import { Card, CardContent } from "@/components/ui/card";
import { Spinner } from "@/components/ui/spinner";
import { appExportData } from "@/features/ledgers/api/commands";
import { messageAwareErrorText } from "@/lib/errors";

// The ledger settings' second card. The archive goes to the core's own exports folder.
export function ExportDataCard({ ledgerId }: { ledgerId: string }) {
  const titleId = useId();
  const exportData = useMutation({ mutationFn: () => appExportData(ledgerId) });

  const run = async () => {
    try {
      const path = await exportData.mutateAsync();
      toast.success(`Budget data exported to ${path}`);
    } catch (error) {
      toast.error(messageAwareErrorText(error, "Failed to export budget data."));
    }
  };

  return (
    <Card>
      <CardContent>
        <section
          aria-labelledby={titleId}
          className="flex flex-wrap items-center justify-between gap-4"
        >
          <div>
            <h2 id={titleId} className="text-base">
              Budget data
            </h2>
            <p className="mt-1 text-sm text-slate-400">Export this budget for safekeeping.</p>
          </div>
          <Button variant="outline" disabled={exportData.isPending} onClick={() => void run()}>
            {exportData.isPending ? <Spinner size="sm" /> : <Upload aria-hidden="true" />}
            {exportData.isPending ? "Exporting..." : "Export budget data"}
          </Button>
        </section>
      </CardContent>
    </Card>
  );
}
