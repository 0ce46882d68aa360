import { CircleCheck, ExternalLink, RefreshCw, TriangleExclamationPoint } from "lucide-react";
import { useId, type ReactNode } from "react";

import { Button } from "@/components/ui/button";
import { Spinner } from "@/components/ui/spinner";
import { downloadUrlFor } from "@/features/ledgers/lib/download-page";
import { useAppInfo, useUpdateStatus } from "@/lib/api/use-app-status";
import { openLink } from "@/lib/link-opener";
import { cn } from "@/lib/utils";

const UNKNOWN_VERSION = "0.1.0";

export function UpdatesCard() {
  const titleId = useId();
  const updates = useUpdateStatus();
  const info = useAppInfo();
  const version = info.data?.version ?? UNKNOWN_VERSION;
  const status = updates.data;
  const available = status?.status === "update_available";

  let body: ReactNode;
  if (updates.isLoading) {
    body = (
      <p className="flex items-center gap-2 text-sm text-slate-400">
        <Spinner size="sm" />
        Checking for updates...
      </p>
    );
  } else if (status?.status === "update_available") {
    body = (
      <div className="flex flex-wrap items-center justify-between gap-3">
        <p className="text-sm font-medium text-blue-200">
          {`Version ${status.latest_version ?? ""} is available`}
        </p>
        <Button size="sm" onClick={() => void openLink(downloadUrlFor(status))}>
          <ExternalLink aria-hidden="true" />
          Download Update
        </Button>
      </div>
    );
  } else if (status?.status === "error" || updates.isError) {
    // A check that could not even be asked is no better news than one that failed.
    body = (
      <div className="flex items-start gap-2 text-sm">
        <TriangleExclamationPoint aria-hidden="true" className="mt-0.5 size-4 text-amber-400" />
        <div>
          <p className="font-medium text-slate-200">Couldn't check for updates</p>
          <p className="text-slate-400">{`You're on version ${version}`}</p>
        </div>
      </div>
    );
  } else {
    body = (
      <div className="flex items-start gap-2 text-sm">
        <CircleCheck aria-hidden="true" className="mt-0.5 size-4 text-green-400" />
        <div>
          <p className="font-medium text-slate-200">Up to date</p>
          <p className="text-slate-400">{`Version ${version}`}</p>
        </div>
      </div>
    );
  }

  return (
    <section
      aria-labelledby={titleId}
      className={cn(
        "rounded-lg border px-5 py-4",
        available ? "border-blue-800 bg-blue-950/50" : "border-slate-800 bg-slate-900",
      )}
    >
      <h2
        id={titleId}
        className="mb-3 flex items-center gap-2 font-sans text-sm font-semibold text-slate-300"
      >
        <RefreshCw aria-hidden="true" className="size-4 text-slate-400" />
        Updates
      </h2>
      {body}
    </section>
  );
}
