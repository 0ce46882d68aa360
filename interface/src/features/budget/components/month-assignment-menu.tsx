import { useQueryClient } from "@tanstack/react-query";
import { Ellipsis } from "lucide-react";
import { useState } from "react";

import { Button } from "@/components/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { Spinner } from "@/components/ui/spinner";

import { useBudgetMutations } from "@/features/budget/api/use-budget-mutations";
import { AssignmentItems } from "@/features/budget/components/assignment-items";
import {
  CONFIRMATION_TITLES,
  MONTH_ASSIGNMENT_MENU,
  type CalculationType,
} from "@/features/budget/lib/assignment";
import { longMonthName, monthTitle } from "@/features/budget/lib/months";
import { readsSettled } from "@/lib/reads-settled";

export interface MonthAssignmentMenuProps {
  year: number;
  month: number;
}

// Applies one calculation to every visible category of the month, after a confirmation. A
// choice survives the menu being dismissed, so it reopens on the confirmation.
export function MonthAssignmentMenu({ year, month }: MonthAssignmentMenuProps) {
  const [open, setOpen] = useState(false);
  const [choice, setChoice] = useState<CalculationType | null>(null);
  return (
    <DropdownMenu open={open} onOpenChange={setOpen}>
      <DropdownMenuTrigger
        aria-label={`Assign all categories, ${monthTitle(year, month)}`}
        className="flex size-5 shrink-0 cursor-pointer items-center justify-center rounded-full border border-slate-700 bg-slate-800 text-slate-300 transition-colors hover:bg-slate-700"
      >
        <Ellipsis aria-hidden="true" className="size-3" />
      </DropdownMenuTrigger>
      <DropdownMenuContent align="center" className={choice ? "w-72 p-3" : "w-60"}>
        {choice ? (
          <Confirmation
            year={year}
            month={month}
            type={choice}
            onDone={() => {
              setChoice(null);
              setOpen(false);
            }}
          />
        ) : (
          <AssignmentItems sections={MONTH_ASSIGNMENT_MENU} onChoose={setChoice} />
        )}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

function Confirmation({
  year,
  month,
  type,
  onDone,
}: {
  year: number;
  month: number;
  type: CalculationType;
  onDone: () => void;
}) {
  const { bulkCalculateHistorical } = useBudgetMutations();
  const queryClient = useQueryClient();
  const [applying, setApplying] = useState(false);

  const apply = async () => {
    setApplying(true);
    try {
      await bulkCalculateHistorical(type, year, month);
      await readsSettled(queryClient);
      onDone();
    } catch {
      // The confirmation stays for another try.
      setApplying(false);
    }
  };

  return (
    <div
      role="group"
      aria-labelledby={`assign-${year}-${month}-title`}
      className="flex flex-col gap-3"
      // The menu's own keys (typeahead, arrows) are not meant for these buttons.
      onKeyDown={(event) => event.stopPropagation()}
    >
      <p id={`assign-${year}-${month}-title`} className="font-display font-semibold">
        {CONFIRMATION_TITLES[type]}
      </p>
      <p className="text-sm text-slate-400">
        {`Apply to all categories for ${longMonthName(month)} ${year}?`}
      </p>
      <div className="flex justify-end gap-2">
        <Button variant="outline" size="sm" disabled={applying} onClick={onDone}>
          Cancel
        </Button>
        <Button size="sm" disabled={applying} onClick={() => void apply()} autoFocus>
          {applying ? (
            <>
              <Spinner size="sm" className="text-current" />
              Applying...
            </>
          ) : (
            "Apply"
          )}
        </Button>
      </div>
    </div>
  );
}
