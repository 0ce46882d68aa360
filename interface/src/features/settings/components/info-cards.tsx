import { useId } from "react";

import { Alert, AlertDescription } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "@/components/ui/card";
import { Skeleton } from "@/components/ui/skeleton";
import { useStoragePaths } from "@/features/settings/api/use-data-tools";
import { MISSING_VALUE } from "@/features/settings/lib/backups";
import { useAppInfo } from "@/lib/api/use-app-status";
import { messageAwareErrorText } from "@/lib/errors";

interface Read<T> {
  data: T | undefined;
  isPending: boolean;
  isError: boolean;
  error: unknown;
  refetch: () => unknown;
}

function ValuesCard<T>({
  title,
  read,
  rows,
  fallback,
}: {
  title: string;
  read: Read<T>;
  rows: [label: string, value: (data: T) => string | null | undefined][];
  fallback: string;
}) {
  const titleId = useId();
  let body;
  if (read.isPending) {
    body = <Skeleton aria-hidden="true" className="h-32 w-full" />;
  } else if (read.isError) {
    body = (
      <Alert variant="destructive">
        <AlertDescription>
          {messageAwareErrorText(read.error, fallback)}
          <Button variant="outline" size="sm" onClick={() => void read.refetch()}>
            Try Again
          </Button>
        </AlertDescription>
      </Alert>
    );
  } else {
    body = (
      <dl className="grid gap-3">
        {rows.map(([label, value]) => (
          <div key={label} className="grid gap-1">
            <dt className="text-xs font-medium text-slate-400">{label}</dt>
            {/* Paths are long and unbroken: they wrap anywhere rather than widen the card. */}
            <dd className="font-mono text-sm break-all text-slate-200">
              {(read.data && value(read.data)) || MISSING_VALUE}
            </dd>
          </div>
        ))}
      </dl>
    );
  }
  return (
    <Card role="region" aria-labelledby={titleId} className="min-w-0">
      <CardHeader>
        <CardTitle id={titleId}>{title}</CardTitle>
      </CardHeader>
      <CardContent>{body}</CardContent>
    </Card>
  );
}

export function StoragePathsCard() {
  return (
    <ValuesCard
      title="Storage paths"
      read={useStoragePaths()}
      fallback="Could not load the storage paths."
      rows={[
        ["Data directory", (p) => p.data_dir],
        ["Database", (p) => p.db_path],
        ["Backups", (p) => p.backup_dir],
        ["Exports", (p) => p.export_dir],
      ]}
    />
  );
}

export function DesktopAppCard() {
  return (
    <ValuesCard
      title="Desktop app"
      read={useAppInfo()}
      fallback="Could not load the app information."
      rows={[
        ["Version", (i) => i.version],
        ["Environment", (i) => i.environment],
        ["Identifier", (i) => i.identifier],
        ["Data directory", (i) => i.data_dir],
        ["Database path", (i) => i.db_path],
      ]}
    />
  );
}
