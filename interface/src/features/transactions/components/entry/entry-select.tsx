import { useRef, useState, type KeyboardEvent, type RefObject } from "react";

import {
  Select,
  SelectContent,
  SelectGroup,
  SelectItem,
  SelectLabel,
  SelectTrigger,
  SelectValue,
} from "@/components/ui/select";
import { focusSibling, isInsideForm } from "@/features/transactions/components/entry/focus";
import { cn } from "@/lib/utils";

export interface EntrySelectGroup {
  heading?: string;
  options: { id: string; name: string }[];
}

export interface EntrySelectProps {
  value: string;
  onValueChange: (value: string) => void;
  groups: EntrySelectGroup[];
  placeholder: string;
  label: string;
  formRef: RefObject<HTMLElement | null>;
  disabled?: boolean;
  invalid?: boolean;
  /** The element that says what is wrong with the field, while it is invalid. */
  describedBy?: string;
  className?: string;
  triggerRef?: RefObject<HTMLButtonElement | null>;
  /** Enter on a list the person has not worked: the field stays as it was and the form saves. */
  onEnterUntouched?: () => void;
}

// Keys that do not count as the person working the list: Tab only chooses what they reached.
const PASSIVE_KEYS = new Set(["Escape", "Shift", "Meta", "Control", "Alt", "Tab"]);

// A select of the entry form. It opens by itself when the focus arrives from another field of the
// same form; in its list Enter chooses without saving, the arrows wrap around, and Tab chooses
// the focused option and moves on. A list that opens highlights nothing but the field's own
// value until the person types, moves with the arrows or the pointer: a list opened by Tab would
// otherwise sit on its first option, and an Enter meant for the form would choose it.
export function EntrySelect({
  value,
  onValueChange,
  groups,
  placeholder,
  label,
  formRef,
  disabled,
  invalid,
  describedBy,
  className,
  triggerRef: outerTriggerRef,
  onEnterUntouched,
}: EntrySelectProps) {
  const [open, setOpen] = useState(false);
  const ownTriggerRef = useRef<HTMLButtonElement>(null);
  const triggerRef = outerTriggerRef ?? ownTriggerRef;
  const workedList = useRef(false);
  const moveAfterClose = useRef<0 | 1 | -1>(0);

  const changeOpen = (next: boolean) => {
    if (next) workedList.current = false;
    setOpen(next);
  };

  const onListKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!PASSIVE_KEYS.has(event.key)) workedList.current = true;
    const options = Array.from(
      event.currentTarget.querySelectorAll<HTMLElement>('[role="option"]:not([data-disabled])'),
    );
    const current = options.findIndex((o) => o === document.activeElement);
    if (event.key === "Tab") {
      event.preventDefault();
      const chosen = options[current]?.dataset.value;
      if (workedList.current && chosen) onValueChange(chosen);
      moveAfterClose.current = event.shiftKey ? -1 : 1;
      setOpen(false);
    } else if (event.key === "Enter" && current >= 0) {
      // Choosing the field's own value changes nothing, so no change is reported; the focus
      // moves on all the same.
      moveAfterClose.current = 1;
    } else if (event.key === "ArrowDown" && current === options.length - 1) {
      event.preventDefault();
      options[0]?.focus();
    } else if (event.key === "ArrowUp" && current === 0) {
      event.preventDefault();
      options[options.length - 1]?.focus();
    }
  };

  return (
    <Select
      open={open}
      onOpenChange={changeOpen}
      value={value}
      onValueChange={(next) => {
        onValueChange(next);
        moveAfterClose.current = 1;
      }}
      disabled={disabled}
    >
      <SelectTrigger
        ref={triggerRef}
        size="sm"
        aria-label={label}
        aria-invalid={invalid || undefined}
        aria-describedby={describedBy}
        aria-errormessage={invalid ? describedBy : undefined}
        className={cn("h-8 px-2", className)}
        onFocus={(event) => {
          if (isInsideForm(event.relatedTarget, formRef.current)) changeOpen(true);
        }}
      >
        <SelectValue placeholder={placeholder} />
      </SelectTrigger>
      <SelectContent
        onKeyDown={onListKeyDown}
        onKeyDownCapture={(event) => {
          if (event.key !== "Enter" || workedList.current) return;
          event.preventDefault();
          event.stopPropagation();
          setOpen(false);
          onEnterUntouched?.();
        }}
        onPointerMove={() => {
          workedList.current = true;
        }}
        onFocus={(event) => {
          const target = event.target as HTMLElement;
          if (workedList.current || target.getAttribute("role") !== "option") return;
          if (target.dataset.value !== value) event.currentTarget.focus({ preventScroll: true });
        }}
        onCloseAutoFocus={(event) => {
          const direction = moveAfterClose.current;
          moveAfterClose.current = 0;
          if (direction !== 0) {
            event.preventDefault();
            focusSibling(triggerRef.current, direction);
          }
        }}
        className="max-h-80"
      >
        {groups.map((group, index) => (
          <SelectGroup key={group.heading ?? index}>
            {group.heading && <SelectLabel>{group.heading}</SelectLabel>}
            {group.options.map((option) => (
              <SelectItem key={option.id} value={option.id} data-value={option.id}>
                {option.name}
              </SelectItem>
            ))}
          </SelectGroup>
        ))}
      </SelectContent>
    </Select>
  );
}
