import { Fragment } from "react";

import {
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
} from "@/components/ui/dropdown-menu";

import type { AssignmentSection, CalculationType } from "@/features/budget/lib/assignment";

// The calculations of an assignment menu, section by section. A choice keeps the menu open:
// what follows it (a calculation, a confirmation) decides when the menu closes.
export function AssignmentItems({
  sections,
  disabled,
  onChoose,
}: {
  sections: readonly AssignmentSection[];
  disabled?: boolean;
  onChoose: (type: CalculationType) => void;
}) {
  return sections.map((section, i) => (
    <Fragment key={section.heading ?? i}>
      {i > 0 && <DropdownMenuSeparator />}
      {section.heading && (
        <DropdownMenuLabel className="normal-case">{section.heading}</DropdownMenuLabel>
      )}
      {section.items.map((item) => (
        <DropdownMenuItem
          key={item.type}
          disabled={disabled}
          onSelect={(event) => {
            event.preventDefault();
            onChoose(item.type);
          }}
        >
          {item.label}
        </DropdownMenuItem>
      ))}
    </Fragment>
  ));
}
