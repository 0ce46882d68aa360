import { useQueryClient } from "@tanstack/react-query";
import { DatabaseArrowUp, DatabaseX, RefreshCw } from "lucide-react";
import { useId, useState, type ReactNode } from "react";
import { toast } from "sonner";

import { Alert, AlertDescription } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { Spinner } from "@/components/ui/spinner";
import {
  useBackupNow,
  useBackups,
  useResetLocalData,
  useRestoreBackup,
} from "@/features/settings/api/use-data-tools";
import { formatBackupSize, formatBackupTime, MISSING_VALUE } from "@/features/settings/lib/backups";
import { restartInterface } from "@/features/settings/lib/restart";
import { messageAwareErrorText } from "@/lib/errors";
import type { BackupInfo } from "@/types/api";

export interface DataToolsCardProps {
  // How the page starts afresh after its database was swapped; a test passes its own.
  reload?: () => void;
}

export function DataToolsCard({ reload }: DataToolsCardProps) {
  const titleId = useId();
  const backupNow = useBackupNow();
  const reset = useResetLocalData();
  const [resetting, setResetting] = useState(false);
  const [restoring, setRestoring] = useState<BackupInfo | null>(null);

  const backUp = async () => {
    try {
      const result = await backupNow.mutateAsync();
      toast.success(`Backup created at ${result.path}`);
    } catch (error) {
      toast.error(messageAwareErrorText(error, "Failed to create backup."));
    }
  };

  return (
    <Card role="region" aria-labelledby={titleId}>
      <CardHeader>
        <CardTitle id={titleId}>Data tools</CardTitle>
        <CardDescription>
          Create full-data backups, restore from existing backups, and reset this desktop install.
        </CardDescription>
      </CardHeader>
      <CardContent className="grid gap-6">
        <div className="flex flex-wrap gap-2">
          <Button disabled={backupNow.isPending} onClick={() => void backUp()}>
            {backupNow.isPending ? (
              <Spinner size="sm" className="text-white" />
            ) : (
              <DatabaseArrowUp aria-hidden="true" />
            )}
            {backupNow.isPending ? "Backing up…" : "Full data backup"}
          </Button>
          <Button variant="outline" disabled={reset.isPending} onClick={() => setResetting(true)}>
            <DatabaseX aria-hidden="true" />
            Reset local data
          </Button>
        </div>
        <BackupList onRestore={setRestoring} />
      </CardContent>
      <ResetDialog open={resetting} onOpenChange={setResetting} reset={reset} reload={reload} />
      <RestoreDialog backup={restoring} onClose={() => setRestoring(null)} reload={reload} />
    </Card>
  );
}

function BackupList({ onRestore }: { onRestore: (backup: BackupInfo) => void }) {
  const backups = useBackups();
  const headingId = useId();

  let body: ReactNode;
  if (backups.isPending) {
    body = <p className="text-sm text-slate-400">Loading backups…</p>;
  } else if (backups.isError) {
    body = (
      <Alert variant="destructive">
        <AlertDescription>
          {messageAwareErrorText(backups.error, "Could not load the backups.")}
        </AlertDescription>
      </Alert>
    );
  } else if (backups.data.length === 0) {
    body = <p className="text-sm text-slate-400">No backups found yet.</p>;
  } else {
    body = (
      <ul className="grid gap-2">
        {backups.data.map((backup) => (
          <BackupEntry key={backup.path} backup={backup} onRestore={() => onRestore(backup)} />
        ))}
      </ul>
    );
  }

  return (
    <section aria-labelledby={headingId} className="grid gap-3">
      <div className="flex items-center justify-between gap-3">
        <h4 id={headingId} className="text-base font-semibold">
          Backups
        </h4>
        <Button
          variant="ghost"
          size="sm"
          disabled={backups.isFetching}
          onClick={() => void backups.refetch()}
        >
          <RefreshCw aria-hidden="true" />
          Refresh
        </Button>
      </div>
      {body}
    </section>
  );
}

function BackupEntry({ backup, onRestore }: { backup: BackupInfo; onRestore: () => void }) {
  const nameId = useId();
  return (
    <li
      aria-labelledby={nameId}
      className="flex flex-wrap items-center gap-3 rounded-lg border border-slate-800 bg-slate-950/40 px-4 py-3"
    >
      <div className="grid min-w-0 flex-1 gap-1">
        <span id={nameId} className="font-medium break-words text-slate-100">
          {backup.ledger_name}
        </span>
        <span className="font-mono text-xs break-all text-slate-400">{backup.path}</span>
        <span className="text-xs text-slate-400">
          {`Created ${formatBackupTime(backup.created_at)} • ${formatBackupSize(backup.size_bytes)} • app ${backup.app_version ?? MISSING_VALUE}`}
        </span>
      </div>
      <Button variant="outline" size="sm" onClick={onRestore}>
        Restore
      </Button>
    </li>
  );
}

function AmberNote({ children }: { children: ReactNode }) {
  return (
    <p className="rounded-md border border-amber-800 bg-amber-950/40 px-3 py-2 text-sm text-amber-200">
      {children}
    </p>
  );
}

function ResetDialog({
  open,
  onOpenChange,
  reset,
  reload,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  reset: ReturnType<typeof useResetLocalData>;
  reload?: () => void;
}) {
  const queryClient = useQueryClient();
  const busy = reset.isPending;
  // Half a reset is worse than none: nothing closes the dialog while the core works.
  const hold = (event: Event) => {
    if (busy) event.preventDefault();
  };

  const confirm = async () => {
    try {
      await reset.mutateAsync();
    } catch (error) {
      toast.error(messageAwareErrorText(error, "Failed to reset local data."));
      return;
    }
    onOpenChange(false);
    restartInterface(queryClient, "Local desktop data reset. Reloading app…", reload);
  };

  return (
    <Dialog open={open} onOpenChange={(next) => (busy && !next ? undefined : onOpenChange(next))}>
      <DialogContent
        showCloseButton={!busy}
        onEscapeKeyDown={hold}
        onPointerDownOutside={hold}
        onInteractOutside={hold}
      >
        <DialogHeader>
          <DialogTitle>Reset local data</DialogTitle>
          <DialogDescription>
            This removes the local desktop database and reloads the app with a fresh empty database.
          </DialogDescription>
        </DialogHeader>
        <AmberNote>
          Create a backup first if you may need this data again. This cannot be undone from the
          current install.
        </AmberNote>
        <DialogFooter>
          <Button variant="outline" disabled={busy} onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button variant="destructive" disabled={busy} onClick={() => void confirm()}>
            {busy && <Spinner size="sm" className="text-current" />}
            {busy ? "Resetting…" : "Reset local data"}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function RestoreDialog({
  backup,
  onClose,
  reload,
}: {
  backup: BackupInfo | null;
  onClose: () => void;
  reload?: () => void;
}) {
  const queryClient = useQueryClient();
  const restore = useRestoreBackup();

  const confirm = async (chosen: BackupInfo) => {
    try {
      await restore.mutateAsync(chosen.path);
    } catch (error) {
      toast.error(messageAwareErrorText(error, "Failed to restore backup."));
      return;
    }
    onClose();
    restartInterface(queryClient, "Backup restored. Reloading desktop app…", reload);
  };

  return (
    <Dialog open={backup !== null} onOpenChange={(next) => (next ? undefined : onClose())}>
      <DialogContent>
        {backup && (
          <>
            <DialogHeader>
              <DialogTitle>Restore backup</DialogTitle>
              <DialogDescription className="break-words">
                {`Restore ${backup.ledger_name} from ${formatBackupTime(backup.created_at)}.`}
              </DialogDescription>
            </DialogHeader>
            <AmberNote>
              Restoring replaces the current desktop database and reloads the app immediately after
              success.
            </AmberNote>
            <div className="grid gap-1 rounded-md border border-slate-800 bg-slate-950/40 px-3 py-2 text-sm">
              <span className="font-mono text-xs break-all text-slate-300">{backup.path}</span>
              <span className="text-slate-400">
                {`App version in backup: ${backup.app_version ?? MISSING_VALUE}`}
              </span>
              <span className="text-slate-400">
                {`Backup size: ${formatBackupSize(backup.size_bytes)}`}
              </span>
            </div>
            <DialogFooter>
              <Button variant="outline" onClick={onClose}>
                Cancel
              </Button>
              <Button disabled={restore.isPending} onClick={() => void confirm(backup)}>
                {restore.isPending && <Spinner size="sm" className="text-white" />}
                {restore.isPending ? "Restoring…" : "Restore backup"}
              </Button>
            </DialogFooter>
          </>
        )}
      </DialogContent>
    </Dialog>
  );
}
