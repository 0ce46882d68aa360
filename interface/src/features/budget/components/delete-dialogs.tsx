import { NamedSelect } from "@/components/named-select";
import {
  Select,
  SelectContent,
  SelectGroup,
  SelectItem,
  SelectLabel,
  SelectTrigger,
  SelectValue,
} from "@/components/ui/select";
import {
  useCategoryDeletionInfo,
  useCategoryGroupDeletionInfo,
  useCategoryMutations,
} from "@/lib/api/use-categories";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { formatDecimal } from "@/lib/format";
import type { CategoryGroupWithCategories } from "@/services/data-service";

import {
  DeletionFrame,
  MoveBody,
  useDeletionFlow,
  type DeletionStage,
  type DeletionSubject,
} from "@/features/budget/components/deletion-flow";
import {
  categoryDeletionLine,
  categoryInfoOrDefaults,
  categoryTargets,
  groupCountText,
  groupDeletionFacts,
  groupDeletionLine,
  groupTargets,
} from "@/features/budget/lib/deletion";

interface DeleteDialogProps {
  subject: DeletionSubject | null;
  groups: CategoryGroupWithCategories[];
  onClose: () => void;
}

export function DeleteCategoryDialog({ subject, groups, onClose }: DeleteDialogProps) {
  const flow = useDeletionFlow(subject, onClose, useCategoryDeletionInfo);
  const { shown, target, info, loading, data } = flow;
  const { deleteCategory, isDeletingCategory } = useCategoryMutations();
  const facts = categoryInfoOrDefaults(data);
  const targets = shown ? categoryTargets(groups, shown.id) : [];
  const moving = facts.can_delete && facts.has_data_to_move;
  const canConfirm = facts.can_delete && (!facts.has_data_to_move || target !== "");
  const { numberFormat } = useDisplaySettings();
  const n = (count: number) => formatDecimal(count, numberFormat, 0);

  const confirm = () =>
    flow.confirm(data, (id) => deleteCategory(id, moving ? target : null), {
      done: "Category deleted",
      doneLine: (name) =>
        `"${name}" has been deleted${moving ? ", with its data moved to the selected category." : "."}`,
      failed: "Failed to delete category",
    });

  const stage: DeletionStage = loading
    ? "loading"
    : info.isError && !data
      ? "failed"
      : !facts.can_delete
        ? "refused"
        : !facts.has_data_to_move
          ? "nothing"
          : "move";

  return (
    <DeletionFrame
      flow={flow}
      line={categoryDeletionLine(loading ? undefined : data)}
      stage={stage}
      refusal="This category cannot be deleted. It may be a system category or used as a transfer category for an account."
      nothing="Nothing will be moved to another category."
      move={
        <MoveBody
          counts={[
            ["Transactions to move:", n(facts.transaction_count)],
            ["Budget months to merge:", n(facts.budget_assignment_count)],
            ["Recurring schedules to move:", n(facts.recurring_rule_count)],
          ]}
          hasTargets={targets.length > 0}
          noTargets="Create or unhide another category before deleting this one."
          targetId="delete-category-target"
          targetLabel="Move transactions, budgets, and recurring schedules to:"
        >
          <Select value={target} onValueChange={flow.setTarget}>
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
        </MoveBody>
      }
      canConfirm={!loading && data !== undefined && canConfirm}
      deleting={isDeletingCategory}
      onConfirm={() => void confirm()}
    />
  );
}

export function DeleteGroupDialog({ subject, groups, onClose }: DeleteDialogProps) {
  const flow = useDeletionFlow(subject, onClose, useCategoryGroupDeletionInfo);
  const { shown, target, loading } = flow;
  const { deleteCategoryGroup, isDeletingGroup } = useCategoryMutations();
  const data = loading ? undefined : flow.data;
  const facts = data ? groupDeletionFacts(data) : null;
  const canDelete = data?.can_delete === true;
  const targets = shown ? groupTargets(groups, shown.id) : [];
  const moving = canDelete && facts !== null && facts.hasCategories;
  const canConfirm = canDelete && (!moving || target !== "");
  const { numberFormat } = useDisplaySettings();

  const confirm = () =>
    flow.confirm(data, (id) => deleteCategoryGroup(id, moving ? target : null), {
      done: "Category group deleted",
      doneLine: (name) =>
        `"${name}" has been deleted${moving ? " and its categories moved." : "."}`,
      failed: "Failed to delete category group",
    });

  const stage: DeletionStage = loading
    ? "loading"
    : !data || !facts
      ? "failed"
      : !canDelete
        ? "refused"
        : !facts.hasCategories
          ? "nothing"
          : "move";

  return (
    <DeletionFrame
      flow={flow}
      line={!loading && !data ? "This group cannot be deleted." : groupDeletionLine(data)}
      stage={stage}
      refusal="This group cannot be deleted. It may be a system category group."
      nothing="Nothing will be moved to another group."
      move={
        <MoveBody
          counts={
            data && facts
              ? [
                  ["Categories to move:", groupCountText(facts, numberFormat)],
                  [
                    "Total transactions in group:",
                    formatDecimal(data.total_transaction_count, numberFormat, 0),
                  ],
                ]
              : []
          }
          hasTargets={targets.length > 0}
          noTargets="Create or unhide another category group before deleting this one."
          targetId="delete-group-target"
          targetLabel="Move categories to:"
        >
          <NamedSelect
            id="delete-group-target"
            value={target}
            onValueChange={flow.setTarget}
            options={targets}
            placeholder="Select a group..."
          />
        </MoveBody>
      }
      canConfirm={!loading && canConfirm}
      deleting={isDeletingGroup}
      onConfirm={() => void confirm()}
    />
  );
}
