import { useRef, useState } from "react";

import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { majorToMinor } from "@/lib/format";
import { cn } from "@/lib/utils";

import { useBudgetMutations } from "@/features/budget/api/use-budget-mutations";
import { useBudgetDisplay } from "@/features/budget/components/amounts";
import { AssignmentItems } from "@/features/budget/components/assignment-items";
import { EllipsisDots } from "@/features/budget/components/dot-icons";
import { CELL_ASSIGNMENT_MENU, type CalculationType } from "@/features/budget/lib/assignment";

export interface CellAssignmentMenuProps {
  categoryId: string;
  categoryName: string;
  year: number;
  month: number;
  monthLabel: string;
  budgeted: number;
  /** Marks the cell and the later shown months as being recomputed; returns the undo. */
  markUpdating: () => () => void;
  write: (amount: number) => void;
  onOpenChange?: (open: boolean) => void;
}

// The grid holds one of these per category and month, hundreds in a large ledger; the menu
// itself is built only once the person first reaches for it, which keeps drawing the grid cheap.
export function CellAssignmentMenu({
  categoryName,
  monthLabel,
  onOpenChange,
  ...work
}: CellAssignmentMenuProps) {
  const [armed, setArmed] = useState(false);
  const [open, setOpen] = useState(false);
  const changeOpen = (next: boolean) => {
    setOpen(next);
    onOpenChange?.(next);
  };
  const label = `Assign ${categoryName}, ${monthLabel}`;
  const className = cn(
    "absolute top-1/2 left-0 z-10 flex size-5 -translate-y-1/2 cursor-pointer items-center justify-center rounded-full border border-slate-700 bg-slate-800 text-slate-300 opacity-0 transition-opacity hover:bg-slate-700 focus-visible:opacity-100 group-hover/budgeted:opacity-100",
    open && "opacity-100",
  );
  const icon = <EllipsisDots className="size-3" />;

  if (!armed) {
    // Opens as the menu's own trigger would: on a press of the main button, or from the keys.
    const arm = () => {
      setArmed(true);
      changeOpen(true);
    };
    return (
      <button
        type="button"
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={false}
        className={className}
        onPointerDown={(event) => {
          if (event.button === 0 && !event.ctrlKey) {
            event.preventDefault();
            arm();
          }
        }}
        onKeyDown={(event) => {
          if (["Enter", " ", "ArrowDown"].includes(event.key)) {
            event.preventDefault();
            arm();
          }
        }}
      >
        {icon}
      </button>
    );
  }

  return (
    <DropdownMenu open={open} onOpenChange={changeOpen}>
      <DropdownMenuTrigger aria-label={label} className={className}>
        {icon}
      </DropdownMenuTrigger>
      <DropdownMenuContent align="start" className="w-56">
        <CellAssignmentItems {...work} close={() => changeOpen(false)} />
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

// Mounted only while the menu is open, so the closed menus of the grid hold no mutation.
function CellAssignmentItems({
  categoryId,
  year,
  month,
  budgeted,
  markUpdating,
  write,
  close,
}: Omit<CellAssignmentMenuProps, "categoryName" | "monthLabel" | "onOpenChange"> & {
  close: () => void;
}) {
  const { calculateHistorical } = useBudgetMutations();
  const { minorUnit } = useBudgetDisplay();
  const [busy, setBusy] = useState(false);
  // The figures may be refreshed while the core calculates; compare with the newest.
  const current = useRef(budgeted);
  current.current = budgeted;

  const choose = async (type: CalculationType) => {
    setBusy(true);
    const unmark = markUpdating();
    try {
      const result = await calculateHistorical(categoryId, type, year, month);
      unmark();
      if (
        majorToMinor(result.result_value, minorUnit) !== majorToMinor(current.current, minorUnit)
      ) {
        write(result.result_value);
      }
      close();
    } catch {
      // The menu stays open for another choice.
      unmark();
      setBusy(false);
    }
  };

  return (
    <AssignmentItems
      sections={CELL_ASSIGNMENT_MENU}
      disabled={busy}
      onChoose={(type) => void choose(type)}
    />
  );
}
