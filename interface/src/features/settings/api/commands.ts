import { checkMcpStatus, invokeCommand } from "@/lib/invoke";
import type { BackupInfo, BackupResult, McpStatusDto, StoragePathsDto } from "@/types/api";

export const appGetStoragePaths = () => invokeCommand<StoragePathsDto>("app_get_storage_paths");

export const appBackupNow = (ledgerName?: string) =>
  invokeCommand<BackupResult>("app_backup_now", { ledgerName });

export const appListBackups = () => invokeCommand<BackupInfo[]>("app_list_backups");

export const appRestoreFromBackup = (backupPath: string) =>
  invokeCommand<null>("app_restore_from_backup", { backupPath });

export const appResetLocalData = () => invokeCommand<null>("app_reset_local_data");

export const mcpStatus = () =>
  invokeCommand<McpStatusDto>("mcp_status", undefined, checkMcpStatus("mcp_status"));

export const mcpSetEnabled = (enabled: boolean) =>
  invokeCommand<McpStatusDto>("mcp_set_enabled", { enabled }, checkMcpStatus("mcp_set_enabled"));

export const mcpGetToken = () => invokeCommand<string | null>("mcp_get_token");

export const mcpRotateToken = () => invokeCommand<string>("mcp_rotate_token");
