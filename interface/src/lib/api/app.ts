import { checkAppInfo, invokeCommand } from "@/lib/invoke";
import type { AppInfoDto, AppUpdateStatusDto } from "@/types/api";

export const appGetInfo = () => invokeCommand<AppInfoDto>("app_get_info", undefined, checkAppInfo);

export const appCheckForUpdates = () => invokeCommand<AppUpdateStatusDto>("app_check_for_updates");
