import { FileUp } from "lucide-react";
import { useState } from "react";
import { toast } from "sonner";

import { Button } from "@/components/ui/button";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { CsvImportDialog } from "@/features/imports/components/csv-import-dialog";
import type { AccountWithBalance } from "@/lib/api/use-accounts";
import { messageAwareErrorText } from "@/lib/errors";
import { CSV_FILTER, pickOneFile, type PickedFile } from "@/lib/file-picker";

export interface ImportFromFileButtonProps {
  /** The register's account; absent in the all-accounts view. */
  accountId?: string;
  accountName?: string;
  accountClosed: boolean;
  /** The ledger's accounts, open and closed. */
  accounts: readonly AccountWithBalance[];
}

// The register's way into the CSV import: the file dialog first, then the import dialog for the
// picked file, which is forgotten when that dialog closes.
export function ImportFromFileButton({
  accountId,
  accountName,
  accountClosed,
  accounts,
}: ImportFromFileButtonProps) {
  const [file, setFile] = useState<PickedFile | null>(null);
  const oneAccountView = accountId !== undefined;
  const closedReason =
    oneAccountView && accountClosed ? "Cannot import transactions to closed accounts" : undefined;
  const disabled =
    closedReason !== undefined || (!oneAccountView && !accounts.some((a) => !a.is_closed));

  const pick = async () => {
    try {
      const picked = await pickOneFile(CSV_FILTER);
      if (picked) setFile(picked);
    } catch (error) {
      toast.error(messageAwareErrorText(error, "Unable to open the file picker"));
    }
  };

  return (
    <>
      {/* A disabled button takes no pointer events, so the tooltip hangs on a wrapper. */}
      <Tooltip>
        <TooltipTrigger asChild>
          <span className="inline-flex">
            <Button
              size="sm"
              variant="outline"
              disabled={disabled}
              disabledReason={closedReason}
              onClick={() => void pick()}
            >
              <FileUp />
              Import from File
            </Button>
          </span>
        </TooltipTrigger>
        <TooltipContent>{closedReason ?? "Import transactions from file"}</TooltipContent>
      </Tooltip>
      {file && (
        <CsvImportDialog
          key={file.path}
          file={file}
          accountId={accountId}
          accountName={accountName}
          accounts={accounts}
          onClose={() => setFile(null)}
        />
      )}
    </>
  );
}
