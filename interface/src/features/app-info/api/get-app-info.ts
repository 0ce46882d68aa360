import { invoke } from "@/lib/native-bridge";

export interface AppInfoDto {
  version: string;
  environment: string;
  identifier: string;
  data_dir: string;
  db_path: string;
}

export const INVALID_APP_INFO = "Unexpected reply from app_get_info";

function isAppInfo(value: unknown): value is AppInfoDto {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return (
    typeof v.version === "string" &&
    typeof v.environment === "string" &&
    typeof v.identifier === "string"
  );
}

// Rejects with the core's rejection, or with INVALID_APP_INFO when the reply lacks the texts
// version, environment and identifier.
export async function getAppInfo(): Promise<AppInfoDto> {
  const reply = await invoke<unknown>("app_get_info", {});
  if (!isAppInfo(reply)) throw INVALID_APP_INFO;
  return reply;
}
