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
import {
  Select,
  SelectContent,
  SelectGroup,
  SelectItem,
  SelectLabel,
  SelectTrigger,
  SelectValue,
} from "@/components/ui/select";
import { Spinner } from "@/components/ui/spinner";
import {
  useCategoryDeletionInfo,
  useCategoryGroupDeletionInfo,
  useCategoryMutations,
} from "@/features/categories/api/use-categories";
import { messageAwareErrorText } from "@/lib/errors";
import type { CategoryGroupWithCategories } from "@/services/data-service";
import type { CategoryDeletionInfo, CategoryGroupDeletionInfo } from "@/types/api";

import {
  categoryDeletionLine,
  categoryInfoOrDefaults,
  categoryTargets,
  groupDeletionFacts,
  groupDeletionLine,
  groupTargets,
} from "@/features/budget/lib/deletion";

export interface DeletionSubject {
  id: string;
  name: string;
}

interface DeleteDialogProps {
  subject: DeletionSubject | null;
  groups: CategoryGroupWithCategories[];
  onClose: () => void;
}

function DeletionFrame({
  open,
  onClose,
  name,
  line,
  children,
  canConfirm,
  deleting,
  onConfirm,
}: {
  open: boolean;
  onClose: () => void;
  name: string;
  line: string;
  children: ReactNode;
  canConfirm: boolean;
  deleting: boolean;
  onConfirm: () => void;
}) {
  return (
    <Dialog open={open} onOpenChange={(next) => !next && !deleting && onClose()}>
      <DialogContent>
        <DialogHeader>
          <div className="flex items-center gap-3">
            <span className="flex size-9 shrink-0 items-center justify-center rounded-full bg-red-950 text-red-400">
              <TriangleExclamationPoint aria-hidden="true" className="size-5" />
            </span>
            <DialogTitle>{`Delete "${name}"?`}</DialogTitle>
          </div>
          <DialogDescription>{line}</DialogDescription>
        </DialogHeader>
        {children}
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

function Counts({ rows }: { rows: [string, string][] }) {
  return (
    <dl className="grid grid-cols-[1fr_auto] gap-x-4 gap-y-1 rounded-md border border-slate-800 bg-slate-950/60 p-3 text-sm">
      {rows.map(([label, value]) => (
        <div key={label} className="col-span-2 grid grid-cols-subgrid">
          <dt className="text-slate-400">{label}</dt>
          <dd className="text-right font-mono tabular-nums">{value}</dd>
        </div>
      ))}
    </dl>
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

// The dialog stays mounted while closed so the subject's name does not vanish mid-animation;
// each opening reads the deletion facts afresh and starts without a target.
export function DeleteCategoryDialog({ subject, groups, onClose }: DeleteDialogProps) {
  const [shown, setShown] = useState(subject);
  const [target, setTarget] = useState("");
  const [frozen, setFrozen] = useState<CategoryDeletionInfo | null>(null);
  if (subject !== null && subject !== shown) {
    setShown(subject);
    setTarget("");
    setFrozen(null);
  }
  const open = subject !== null;
  // While the deletion runs the facts stay as they were confirmed: a read of a category that is
  // going away would only fail.
  const info = useCategoryDeletionInfo(open && frozen === null ? subject?.id : undefined);
  const { deleteCategory, isDeletingCategory } = useCategoryMutations();
  const loading = frozen === null && (info.isPending || info.isFetching);
  const data = frozen ?? info.data;
  const facts = categoryInfoOrDefaults(data);
  const targets = shown ? categoryTargets(groups, shown.id) : [];
  const moving = facts.can_delete && facts.has_data_to_move;
  const canConfirm = facts.can_delete && (!facts.has_data_to_move || target !== "");

  const close = () => {
    setTarget("");
    onClose();
  };

  const confirm = async () => {
    if (!shown || !data) return;
    setFrozen(data);
    try {
      await deleteCategory(shown.id, moving ? target : null);
      toast.success("Category deleted", {
        description: `"${shown.name}" has been deleted${moving ? ", with its data moved to the selected category." : "."}`,
      });
      close();
    } catch (error) {
      setFrozen(null);
      toast.error("Failed to delete category", {
        description: messageAwareErrorText(error, "Please try again."),
      });
    }
  };

  let body: ReactNode;
  if (loading) body = loadingBody;
  else if (info.isError && !data) body = <ReadFailure error={info.error} retry={info.refetch} />;
  else if (!facts.can_delete) {
    body = (
      <p className="text-sm text-red-400">
        This category cannot be deleted. It may be a system category or used as a transfer category
        for an account.
      </p>
    );
  } else if (!facts.has_data_to_move) {
    body = <p className="text-sm text-slate-400">Nothing will be moved to another category.</p>;
  } else {
    body = (
      <div className="flex flex-col gap-3">
        <Counts
          rows={[
            ["Transactions to move:", facts.transaction_count.toLocaleString()],
            ["Budget months to merge:", facts.budget_assignment_count.toLocaleString()],
            ["Recurring schedules to move:", facts.recurring_rule_count.toLocaleString()],
          ]}
        />
        {targets.length === 0 ? (
          <p className="text-sm text-amber-300">
            Create or unhide another category before deleting this one.
          </p>
        ) : (
          <div className="flex flex-col gap-2">
            <Label htmlFor="delete-category-target">
              Move transactions, budgets, and recurring schedules to:
            </Label>
            <Select value={target} onValueChange={setTarget}>
              <SelectTrigger id="delete-category-target">
                <SelectValue placeholder="Select a category..." />
              </SelectTrigger>
              <SelectContent>
                {targets.map((g) => (
                  <SelectGroup key={g.id}>
                    <SelectLabel>{g.name}</SelectLabel>
                    {g.categories.map((c) => (
                      <SelectItem key={c.id} value={c.id}>
                        {c.name}
                      </SelectItem>
                    ))}
                  </SelectGroup>
                ))}
              </SelectContent>
            </Select>
          </div>
        )}
      </div>
    );
  }

  return (
    <DeletionFrame
      open={open}
      onClose={close}
      name={shown?.name ?? ""}
      line={categoryDeletionLine(loading ? undefined : data)}
      canConfirm={!loading && data !== undefined && canConfirm}
      deleting={isDeletingCategory}
      onConfirm={() => void confirm()}
    >
      {body}
    </DeletionFrame>
  );
}

export function DeleteGroupDialog({ subject, groups, onClose }: DeleteDialogProps) {
  const [shown, setShown] = useState(subject);
  const [target, setTarget] = useState("");
  const [frozen, setFrozen] = useState<CategoryGroupDeletionInfo | null>(null);
  if (subject !== null && subject !== shown) {
    setShown(subject);
    setTarget("");
    setFrozen(null);
  }
  const open = subject !== null;
  const info = useCategoryGroupDeletionInfo(open && frozen === null ? subject?.id : undefined);
  const { deleteCategoryGroup, isDeletingGroup } = useCategoryMutations();
  const loading = frozen === null && (info.isPending || info.isFetching);
  const data = loading ? undefined : (frozen ?? info.data);
  const facts = data ? groupDeletionFacts(data) : null;
  const canDelete = data?.can_delete === true;
  const targets = shown ? groupTargets(groups, shown.id) : [];
  const moving = canDelete && facts !== null && facts.hasCategories;
  const canConfirm = canDelete && (!moving || target !== "");

  const close = () => {
    setTarget("");
    onClose();
  };

  const confirm = async () => {
    if (!shown || !data) return;
    setFrozen(data);
    try {
      await deleteCategoryGroup(shown.id, moving ? target : null);
      toast.success("Category group deleted", {
        description: `"${shown.name}" has been deleted${moving ? " and its categories moved." : "."}`,
      });
      close();
    } catch (error) {
      setFrozen(null);
      toast.error("Failed to delete category group", {
        description: messageAwareErrorText(error, "Please try again."),
      });
    }
  };

  let body: ReactNode;
  if (loading) body = loadingBody;
  else if (!data || !facts) body = <ReadFailure error={info.error} retry={info.refetch} />;
  else if (!canDelete) {
    body = (
      <p className="text-sm text-red-400">
        This group cannot be deleted. It may be a system category group.
      </p>
    );
  } else if (!facts.hasCategories) {
    body = <p className="text-sm text-slate-400">Nothing will be moved to another group.</p>;
  } else {
    body = (
      <div className="flex flex-col gap-3">
        <Counts
          rows={[
            ["Categories to move:", facts.countText],
            ["Total transactions in group:", data.total_transaction_count.toLocaleString()],
          ]}
        />
        {targets.length === 0 ? (
          <p className="text-sm text-amber-300">
            Create or unhide another category group before deleting this one.
          </p>
        ) : (
          <div className="flex flex-col gap-2">
            <Label htmlFor="delete-group-target">Move categories to:</Label>
            <Select value={target} onValueChange={setTarget}>
              <SelectTrigger id="delete-group-target">
                <SelectValue placeholder="Select a group..." />
              </SelectTrigger>
              <SelectContent>
                {targets.map((g) => (
                  <SelectItem key={g.id} value={g.id}>
                    {g.name}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
          </div>
        )}
      </div>
    );
  }

  return (
    <DeletionFrame
      open={open}
      onClose={close}
      name={shown?.name ?? ""}
      line={!loading && !data ? "This group cannot be deleted." : groupDeletionLine(data)}
      canConfirm={!loading && canConfirm}
      deleting={isDeletingGroup}
      onConfirm={() => void confirm()}
    >
      {body}
    </DeletionFrame>
  );
}
