import { Eye, EyeOff, Trash } from "lucide-react";
import { useState, type ReactNode } from "react";

import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { Spinner } from "@/components/ui/spinner";
import { useCategoryMutations } from "@/lib/api/use-categories";

export interface EditableItem {
  kind: "group" | "category";
  id: string;
  name: string;
  isHidden: boolean;
  isSystem: boolean;
}

export interface ItemPopoverProps {
  item: EditableItem;
  onDelete: (item: EditableItem) => void;
  children: ReactNode;
  triggerClassName?: string;
}

// Rename, hide or show, and delete one group or category, from a click on its name.
// One per row of the grid: the popover is built on the first click only, which keeps drawing a
// large grid cheap.
export function ItemPopover({ item, onDelete, children, triggerClassName }: ItemPopoverProps) {
  const [armed, setArmed] = useState(false);
  const [open, setOpen] = useState(false);
  if (!armed) {
    return (
      <button
        type="button"
        aria-haspopup="dialog"
        aria-expanded={false}
        className={triggerClassName}
        onClick={() => {
          setArmed(true);
          setOpen(true);
        }}
      >
        {children}
      </button>
    );
  }
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <button type="button" className={triggerClassName}>
          {children}
        </button>
      </PopoverTrigger>
      <PopoverContent
        side="right"
        align="start"
        className="w-80"
        onKeyDown={(event) => event.stopPropagation()}
      >
        <ItemForm
          item={item}
          close={() => setOpen(false)}
          onDelete={() => {
            setOpen(false);
            onDelete(item);
          }}
        />
      </PopoverContent>
    </Popover>
  );
}

function ItemForm({
  item,
  close,
  onDelete,
}: {
  item: EditableItem;
  close: () => void;
  onDelete: () => void;
}) {
  const { updateCategory, updateCategoryGroup, updateCategoriesVisibility } =
    useCategoryMutations();
  const [name, setName] = useState(item.name);
  const [saving, setSaving] = useState(false);
  const [switching, setSwitching] = useState(false);
  const trimmed = name.trim();
  const canSave = trimmed !== "" && name !== item.name && !saving;

  const save = async () => {
    if (!canSave) {
      if (!saving) close();
      return;
    }
    setSaving(true);
    try {
      if (item.kind === "group") await updateCategoryGroup(item.id, { name: trimmed });
      else await updateCategory(item.id, { name: trimmed });
      close();
    } catch {
      setSaving(false);
    }
  };

  const switchVisibility = async () => {
    setSwitching(true);
    try {
      await updateCategoriesVisibility([
        { id: item.id, type: item.kind, is_hidden: !item.isHidden },
      ]);
      close();
    } catch {
      setSwitching(false);
    }
  };

  const eyeTitle = item.isHidden ? "Show category" : "Hide category";
  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center gap-1.5">
        <Input
          autoFocus
          aria-label={item.kind === "group" ? "Group name" : "Category name"}
          value={name}
          placeholder={`Enter ${item.kind} name`}
          onChange={(event) => setName(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              void save();
            } else if (event.key === "Escape") {
              setName(item.name);
            }
          }}
        />
        <Button
          variant="ghost"
          size="icon"
          title={eyeTitle}
          aria-label={eyeTitle}
          disabled={switching}
          onClick={() => void switchVisibility()}
          className="size-9"
        >
          {switching ? (
            <Spinner size="sm" />
          ) : item.isHidden ? (
            <EyeOff aria-hidden="true" />
          ) : (
            <Eye aria-hidden="true" />
          )}
        </Button>
        {!item.isSystem && (
          <Button
            variant="ghost"
            size="icon"
            title={item.kind === "group" ? "Delete group" : "Delete category"}
            aria-label={item.kind === "group" ? "Delete group" : "Delete category"}
            onClick={onDelete}
            className="size-9 text-red-400 hover:bg-red-950 hover:text-red-300"
          >
            <Trash aria-hidden="true" />
          </Button>
        )}
      </div>
      <div className="flex justify-end gap-2">
        <Button
          variant="outline"
          size="sm"
          onClick={() => {
            setName(item.name);
            close();
          }}
        >
          Cancel
        </Button>
        <Button size="sm" disabled={!canSave} onClick={() => void save()}>
          {saving ? "Saving..." : "Save"}
        </Button>
      </div>
    </div>
  );
}
