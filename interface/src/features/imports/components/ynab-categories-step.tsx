import { Eye, EyeOff } from "lucide-react";

import { Button } from "@/components/ui/button";
import { Notice } from "@/features/imports/components/notice";
import { StepTitle } from "@/features/imports/components/step-title";
import type { YnabPreview } from "@/features/imports/lib/ynab-preview";
import { cn } from "@/lib/utils";

export interface YnabCategoriesStepProps {
  preview: YnabPreview;
  onBack: () => void;
  onContinue: () => void;
}

const visibleFirst = <T extends { is_hidden: boolean }>(items: readonly T[]) => [
  ...items.filter((item) => !item.is_hidden),
  ...items.filter((item) => item.is_hidden),
];

export function YnabCategoriesStep({ preview, onBack, onContinue }: YnabCategoriesStepProps) {
  const groups = visibleFirst(preview.category_groups);
  return (
    <div className="flex flex-col gap-6">
      <StepTitle
        title="Review Categories"
        description="Your YNAB categories will be imported as shown below. Hidden categories are indicated with a muted style."
      />
      <Notice tone="info">
        Credit Card Payments category group will be skipped (handled automatically by account
        transfers).
      </Notice>
      <div className="flex flex-col gap-3">
        {groups.map((group) => {
          const categories = visibleFirst(
            preview.categories.filter((c) => c.group_name === group.name),
          );
          const GroupIcon = group.is_hidden ? EyeOff : Eye;
          return (
            <section
              role="region"
              key={group.name}
              aria-label={group.name}
              className={cn(
                "card-base flex flex-col gap-3 px-4 py-3",
                group.is_hidden && "opacity-60",
              )}
            >
              <h3 className="flex items-center gap-2 text-sm font-semibold text-slate-100">
                <GroupIcon
                  aria-hidden
                  className={cn("size-4", group.is_hidden ? "text-slate-400" : "text-purple-400")}
                />
                {group.name}
                <span className="font-normal text-slate-400">({categories.length} categories)</span>
              </h3>
              <ul className="flex flex-wrap gap-2">
                {categories.map((category) => (
                  <li
                    key={category.name}
                    className={cn(
                      "inline-flex items-center gap-1 rounded-full border px-2.5 py-0.5 text-xs",
                      category.is_hidden
                        ? "border-slate-800 bg-slate-900 text-slate-400"
                        : "border-slate-700 bg-slate-800 text-slate-200",
                    )}
                  >
                    {category.is_hidden && <EyeOff aria-hidden className="size-3" />}
                    {category.name}
                  </li>
                ))}
              </ul>
            </section>
          );
        })}
      </div>
      <div className="flex justify-between gap-2">
        <Button variant="outline" onClick={onBack}>
          Back
        </Button>
        <Button onClick={onContinue}>Continue</Button>
      </div>
    </div>
  );
}
