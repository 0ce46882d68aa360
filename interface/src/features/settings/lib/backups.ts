export const MISSING_VALUE = "—";

export function formatBackupSize(sizeBytes: number | null | undefined): string {
  if (sizeBytes === null || sizeBytes === undefined) return MISSING_VALUE;
  if (sizeBytes < 1_024) return `${sizeBytes} B`;
  if (sizeBytes < 1_048_576) return `${(sizeBytes / 1_024).toFixed(1)} KB`;
  return `${(sizeBytes / 1_048_576).toFixed(1)} MB`;
}

// The manifest's UTC time in the person's own date and time format. A text the web view cannot
// read is shown as it stands rather than as "Invalid Date".
export function formatBackupTime(createdAt: string | null | undefined): string {
  if (!createdAt) return MISSING_VALUE;
  const time = Date.parse(createdAt);
  return Number.isNaN(time) ? createdAt : new Date(time).toLocaleString();
}
