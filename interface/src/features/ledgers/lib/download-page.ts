import type { AppUpdateStatusDto } from "@/types/api";

const DEFAULT_DOWNLOAD_PAGE_URL = "https://quillmarsh.org/download";

// Set at build time; a build for another distribution channel points it elsewhere.
export const DOWNLOAD_PAGE_URL: string =
  (import.meta.env.VITE_DOWNLOAD_PAGE_URL as string | undefined) || DEFAULT_DOWNLOAD_PAGE_URL;

export function downloadUrlFor(
  status: Pick<AppUpdateStatusDto, "download_url">,
  downloadPage: string = DOWNLOAD_PAGE_URL,
): string {
  return status.download_url || downloadPage;
}
