import { bridge, type DialogFilter } from "@/lib/native-bridge";

export interface PickedFile {
  path: string;
  name: string;
}

export const CSV_FILTER: DialogFilter = { name: "CSV Files", extensions: ["csv"] };
export const YNAB_FILTER: DialogFilter = { name: "YNAB Export Files", extensions: ["csv", "tsv"] };

export function fileNameOf(path: string): string {
  const last = path.split(/[/\\]/).pop() ?? "";
  return last.length > 0 ? last : path;
}

function dialogMessage(error: unknown): string {
  if (error instanceof Error && error.message.length > 0) return error.message;
  if (typeof error === "string" && error.length > 0) return error;
  if (typeof error === "object" && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string" && message.length > 0) return message;
  }
  return "Unknown dialog error";
}

// One file through the native open dialog; null when the person cancels.
export async function pickOneFile(filter: DialogFilter): Promise<PickedFile | null> {
  let path: string | null;
  try {
    path = await bridge.pickFile({ multiple: false, directory: false, filters: [filter] });
  } catch (error) {
    throw new Error(`Unable to open the file picker. ${dialogMessage(error)}`);
  }
  return path === null ? null : { path, name: fileNameOf(path) };
}
