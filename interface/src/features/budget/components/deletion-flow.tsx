import { useQueryClient, type UseQueryResult } from "@tanstack/react-query";
import { TriangleExclamationPoint } from "lucide-react";
import { useState, type ReactNode } from "react";
import { toast } from "sonner";

import { Button } from "@/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { Label } from "@/components/ui/label";
import { Spinner } from "@/components/ui/spinner";
import { messageAwareErrorText } from "@/lib/errors";
import { readsSettled } from "@/lib/reads-settled";

export interface DeletionSubject {
  id: string;
  name: string;
}

interface DeletionFlow<Info> {
  /** The subject on show, kept through the closing animation. */
  shown: DeletionSubject | null;
  open: boolean;
  target: string;
  setTarget: (id: string) => void;
  info: UseQueryResult<Info>;
  loading: boolean;
  data: Info | undefined;
  close: () => void;
  confirm: (
    confirmed: Info | undefined,
    remove: (id: string) => Promise<unknown>,
    toasts: DeletionToasts,
  ) => Promise<void>;
}

interface DeletionToasts {
  done: string;
  doneLine: (name: string) => string;
  failed: string;
}

// The dialog stays mounted while closed so the subject's name does not vanish mid-animation;
// each opening reads the deletion facts afresh and starts without a target. While the deletion
// runs the facts stay as they were confirmed: a read of a subject that is going away would only
// fail.
export function useDeletionFlow<Info>(
  subject: DeletionSubject | null,
  onClose: () => void,
  useInfo: (id: string | undefined) => UseQueryResult<Info>,
): DeletionFlow<Info> {
  const queryClient = useQueryClient();
  const [shown, setShown] = useState(subject);
  const [target, setTarget] = useState("");
  const [frozen, setFrozen] = useState<Info | null>(null);
  if (subject !== null && subject !== shown) {
    setShown(subject);
    setTarget("");
    setFrozen(null);
  }
  const open = subject !== null;
  const info = useInfo(open && frozen === null ? subject?.id : undefined);
  const loading = frozen === null && (info.isPending || info.isFetching);

  const close = () => {
    setTarget("");
    onClose();
  };

  const confirm = async (
    confirmed: Info | undefined,
    remove: (id: string) => Promise<unknown>,
    toasts: DeletionToasts,
  ) => {
    if (!shown || !confirmed) return;
    setFrozen(confirmed);
    try {
      await remove(shown.id);
      await readsSettled(queryClient);
      toast.success(toasts.done, { description: toasts.doneLine(shown.name) });
      close();
    } catch (error) {
      setFrozen(null);
      toast.error(toasts.failed, {
        description: messageAwareErrorText(error, "Please try again."),
      });
    }
  };

  return {
    shown,
    open,
    target,
    setTarget,
    info,
    loading,
    data: frozen ?? info.data,
    close,
    confirm,
  };
}

export type DeletionStage = "loading" | "failed" | "refused" | "nothing" | "move";

export function DeletionFrame({
  flow: { open, close: onClose, shown, info },
  line,
  stage,
  refusal,
  nothing,
  move,
  canConfirm,
  deleting,
  onConfirm,
}: {
  flow: Pick<DeletionFlow<unknown>, "open" | "close" | "shown" | "info">;
  line: string;
  stage: DeletionStage;
  /** Why the subject cannot go. */
  refusal: string;
  /** Said when the subject holds nothing to move. */
  nothing: string;
  move: ReactNode;
  canConfirm: boolean;
  deleting: boolean;
  onConfirm: () => void;
}) {
  let body: ReactNode;
  if (stage === "loading") body = loadingBody;
  else if (stage === "failed") body = <ReadFailure error={info.error} retry={info.refetch} />;
  else if (stage === "refused") body = <p className="text-sm text-red-400">{refusal}</p>;
  else if (stage === "nothing") body = <p className="text-sm text-slate-400">{nothing}</p>;
  else body = move;

  return (
    <Dialog open={open} onOpenChange={(next) => !next && !deleting && onClose()}>
      <DialogContent>
        <DialogHeader>
          <div className="flex items-center gap-3">
            <span className="flex size-9 shrink-0 items-center justify-center rounded-full bg-red-950 text-red-400">
              <TriangleExclamationPoint aria-hidden="true" className="size-5" />
            </span>
            <DialogTitle>{`Delete "${shown?.name ?? ""}"?`}</DialogTitle>
          </div>
          <DialogDescription>{line}</DialogDescription>
        </DialogHeader>
        {body}
        <DialogFooter>
          <Button variant="outline" disabled={deleting} onClick={onClose}>
            Cancel
          </Button>
          <Button variant="destructive" disabled={!canConfirm || deleting} onClick={onConfirm}>
            {deleting ? (
              <>
                <Spinner size="sm" className="text-current" />
                Deleting...
              </>
            ) : (
              "Delete"
            )}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

// What would move and where to; without anywhere to move it, what to do first.
export function MoveBody({
  counts,
  hasTargets,
  noTargets,
  targetId,
  targetLabel,
  children,
}: {
  counts: [string, string][];
  hasTargets: boolean;
  noTargets: string;
  targetId: string;
  targetLabel: string;
  children: ReactNode;
}) {
  return (
    <div className="flex flex-col gap-3">
      <dl className="grid grid-cols-[1fr_auto] gap-x-4 gap-y-1 rounded-md border border-slate-800 bg-slate-950/60 p-3 text-sm">
        {counts.map(([label, value]) => (
          <div key={label} className="col-span-2 grid grid-cols-subgrid">
            <dt className="text-slate-400">{label}</dt>
            <dd className="text-right font-mono tabular-nums">{value}</dd>
          </div>
        ))}
      </dl>
      {hasTargets ? (
        <div className="flex flex-col gap-2">
          <Label htmlFor={targetId}>{targetLabel}</Label>
          {children}
        </div>
      ) : (
        <p className="text-sm text-amber-300">{noTargets}</p>
      )}
    </div>
  );
}

function ReadFailure({ error, retry }: { error: unknown; retry: () => unknown }) {
  return (
    <div className="flex items-center justify-between gap-3 rounded-md border border-red-900 bg-red-950/40 p-3 text-sm text-red-300">
      <span>{messageAwareErrorText(error, "Could not check what would be moved.")}</span>
      <Button variant="outline" size="sm" onClick={() => void retry()}>
        Try again
      </Button>
    </div>
  );
}

const loadingBody = (
  <div className="flex justify-center py-4">
    <Spinner label="Checking what would be moved" />
  </div>
);
