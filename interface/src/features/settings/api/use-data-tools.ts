import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";

import {
  appBackupNow,
  appGetStoragePaths,
  appListBackups,
  appResetLocalData,
  appRestoreFromBackup,
} from "@/features/settings/api/commands";
import { appKeys } from "@/lib/query-keys";
import { markStaleAfterWrite } from "@/lib/stale-after-write";

export function useBackups() {
  return useQuery({ queryKey: appKeys.backups, queryFn: appListBackups });
}

export function useStoragePaths() {
  return useQuery({ queryKey: appKeys.storagePaths, queryFn: appGetStoragePaths });
}

// The core names a manual backup itself.
export function useBackupNow() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: () => appBackupNow(),
    // Resolves once the backup list shows the new backup.
    onSuccess: () => markStaleAfterWrite(queryClient, "app_backup_now", null),
  });
}

export function useRestoreBackup() {
  return useMutation({ mutationFn: (backupPath: string) => appRestoreFromBackup(backupPath) });
}

export function useResetLocalData() {
  return useMutation({ mutationFn: () => appResetLocalData() });
}
