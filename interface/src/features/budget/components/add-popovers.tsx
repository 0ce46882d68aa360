import { Plus } from "lucide-react";
import { useState, type ComponentProps } from "react";

import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { useCategoryMutations } from "@/lib/api/use-categories";

type Target = { kind: "group" } | { kind: "category"; groupId: string };

interface NameEntryPopoverProps {
  target: Target;
  triggerTitle: string;
  triggerLabel: string;
  heading: string;
  placeholder: string;
  submitLabel: string;
  side: ComponentProps<typeof PopoverContent>["side"];
}

function NameEntryPopover({ triggerTitle, triggerLabel, side, ...form }: NameEntryPopoverProps) {
  // Every group row has one; the popover is built on the first click only.
  const [armed, setArmed] = useState(false);
  const [open, setOpen] = useState(false);
  const trigger = (onClick?: () => void) => (
    <Button
      variant="ghost"
      size="icon"
      title={triggerTitle}
      aria-label={triggerLabel}
      aria-haspopup="dialog"
      className="size-6 text-slate-400 hover:text-slate-100"
      onClick={onClick}
    >
      <Plus aria-hidden="true" className="size-4" />
    </Button>
  );
  if (!armed) {
    return trigger(() => {
      setArmed(true);
      setOpen(true);
    });
  }
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>{trigger()}</PopoverTrigger>
      <PopoverContent
        side={side}
        align="start"
        className="w-80"
        // Keys typed here belong to the field, not to the grid behind it.
        onKeyDown={(event) => event.stopPropagation()}
      >
        <NameEntryForm {...form} close={() => setOpen(false)} />
      </PopoverContent>
    </Popover>
  );
}

// Mounted afresh each time the popover opens, so the field starts empty.
function NameEntryForm({
  target,
  heading,
  placeholder,
  submitLabel,
  close,
}: Omit<NameEntryPopoverProps, "triggerTitle" | "triggerLabel" | "side"> & { close: () => void }) {
  const { createCategoryGroup, createCategory } = useCategoryMutations();
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const trimmed = name.trim();

  const add = async () => {
    if (trimmed === "" || busy) return;
    setBusy(true);
    try {
      if (target.kind === "group") await createCategoryGroup({ name: trimmed });
      else await createCategory({ group_id: target.groupId, name: trimmed });
      close();
    } catch {
      // The mutation has shown why; the name stays for another try.
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col gap-3">
      <p className="font-display text-sm font-semibold">{heading}</p>
      <Input
        autoFocus
        aria-label={heading}
        value={name}
        placeholder={placeholder}
        onChange={(event) => setName(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            void add();
          }
        }}
      />
      <div className="flex justify-end gap-2">
        <Button variant="outline" size="sm" onClick={close}>
          Cancel
        </Button>
        <Button size="sm" disabled={trimmed === "" || busy} onClick={() => void add()}>
          {busy ? "Adding..." : submitLabel}
        </Button>
      </div>
    </div>
  );
}

export function AddGroupPopover() {
  return (
    <NameEntryPopover
      target={{ kind: "group" }}
      triggerTitle="Add Category Group"
      triggerLabel="Add Category Group"
      heading="Add new category group"
      placeholder="e.g., Fixed Expenses, Variable Expenses"
      submitLabel="Add Group"
      side="bottom"
    />
  );
}

export function AddCategoryPopover({ groupId, groupName }: { groupId: string; groupName: string }) {
  return (
    <NameEntryPopover
      target={{ kind: "category", groupId }}
      triggerTitle="Add Category"
      triggerLabel={`Add Category to ${groupName}`}
      heading={`Add category to ${groupName}`}
      placeholder="Enter category name"
      submitLabel="Add Category"
      side="right"
    />
  );
}
