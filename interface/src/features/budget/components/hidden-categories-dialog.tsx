import { EyeOff, Search } from "lucide-react";
import { useMemo, useState } from "react";

import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Switch } from "@/components/ui/switch";
import { useCategoryMutations, useHiddenCategories } from "@/lib/api/use-categories";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { formatDecimal } from "@/lib/format";
import { cn } from "@/lib/utils";
import type { CategoryGroupWithCategories } from "@/services/data-service";

import {
  allItemKeys,
  effectiveHidden,
  filterHidden,
  itemKey,
  listHidden,
  pendingToChanges,
  type ItemKey,
  type PendingChanges,
} from "@/features/budget/lib/hidden-categories";

export interface HiddenCategoriesDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** The screen's groups, hidden ones included. */
  groups: CategoryGroupWithCategories[];
}

export function HiddenCategoriesDialog({
  open,
  onOpenChange,
  groups,
}: HiddenCategoriesDialogProps) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-w-xl">
        {open && <HiddenCategoriesBody groups={groups} close={() => onOpenChange(false)} />}
      </DialogContent>
    </Dialog>
  );
}

// Mounted only while the dialog is open: closing it drops the pending changes, the selection
// and the search.
function HiddenCategoriesBody({
  groups,
  close,
}: {
  groups: CategoryGroupWithCategories[];
  close: () => void;
}) {
  const fallback = useHiddenCategories();
  const { updateCategoriesVisibility, isUpdatingVisibility } = useCategoryMutations();
  const [search, setSearch] = useState("");
  const [pending, setPending] = useState<PendingChanges>({});
  const [selected, setSelected] = useState<ReadonlySet<ItemKey>>(new Set());

  const listing = useMemo(
    () =>
      groups.length > 0
        ? listHidden(groups)
        : listHidden(fallback.hiddenGroups, fallback.hiddenCategories),
    [groups, fallback.hiddenGroups, fallback.hiddenCategories],
  );
  const shown = useMemo(() => filterHidden(listing, search), [listing, search]);
  const anything = listing.hidden_groups.length + listing.individual_categories.length > 0;
  const pendingCount = Object.keys(pending).length;
  const { numberFormat } = useDisplaySettings();
  const n = (count: number) => formatDecimal(count, numberFormat, 0);

  const toggleSelected = (key: ItemKey, on: boolean) =>
    setSelected((old) => {
      const next = new Set(old);
      if (on) next.add(key);
      else next.delete(key);
      return next;
    });

  const flip = (key: ItemKey, stored: boolean) =>
    setPending((old) => ({ ...old, [key]: !effectiveHidden(old, key, stored) }));

  const setSelectedTo = (isHidden: boolean) => {
    setPending((old) => {
      const next = { ...old };
      for (const key of selected) next[key] = isHidden;
      return next;
    });
    setSelected(new Set());
  };

  const save = async () => {
    if (pendingCount === 0) return close();
    try {
      await updateCategoriesVisibility(pendingToChanges(pending));
      setPending({});
      setSelected(new Set());
      close();
    } catch {
      // The hook has said why; the changes stay for another try.
    }
  };

  const row = (key: ItemKey, name: string, stored: boolean, detail?: string, nested = false) => {
    const hidden = effectiveHidden(pending, key, stored);
    return (
      <div
        key={key}
        className={cn(
          "flex items-center gap-3 rounded-md px-3 py-2",
          nested ? "ml-7 bg-slate-950/40" : "bg-slate-800/60",
        )}
      >
        <Checkbox
          aria-label={`Select ${name}`}
          checked={selected.has(key)}
          onCheckedChange={(on) => toggleSelected(key, on === true)}
        />
        <div className="flex min-w-0 flex-1 flex-col">
          <span className="truncate text-sm font-medium">{name}</span>
          {detail && <span className="text-xs text-slate-400">{detail}</span>}
        </div>
        <span className={cn("text-xs", hidden ? "text-slate-400" : "text-emerald-400")}>
          {hidden ? "Hidden" : "Visible"}
        </span>
        <Switch
          aria-label={`Toggle visibility for ${name}`}
          checked={!hidden}
          onCheckedChange={() => flip(key, stored)}
        />
      </div>
    );
  };

  return (
    <>
      <DialogHeader>
        <DialogTitle className="flex items-center gap-2">
          <EyeOff aria-hidden="true" className="size-5 text-slate-400" />
          Hidden Categories
        </DialogTitle>
        <DialogDescription>
          Manage visibility of your hidden categories and groups
        </DialogDescription>
      </DialogHeader>

      {anything ? (
        <div className="flex min-h-0 flex-col gap-3">
          <div className="relative">
            <Search
              aria-hidden="true"
              className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-slate-400"
            />
            <Input
              value={search}
              onChange={(event) => setSearch(event.target.value)}
              placeholder="Search hidden categories..."
              aria-label="Search hidden categories..."
              className="pl-9"
            />
          </div>
          <div className="flex flex-wrap items-center gap-2">
            <Button
              variant="outline"
              size="sm"
              onClick={() => setSelected(new Set(allItemKeys(listing)))}
            >
              Select All
            </Button>
            <Button
              variant="outline"
              size="sm"
              disabled={selected.size === 0}
              onClick={() => setSelected(new Set())}
            >
              Deselect All
            </Button>
            {selected.size > 0 && (
              <>
                <Button variant="secondary" size="sm" onClick={() => setSelectedTo(true)}>
                  Hide Selected
                </Button>
                <Button variant="secondary" size="sm" onClick={() => setSelectedTo(false)}>
                  Show Selected
                </Button>
              </>
            )}
          </div>
          <div className="flex max-h-[45vh] flex-col gap-4 overflow-y-auto pr-1">
            {shown.hidden_groups.length > 0 && (
              <section className="flex flex-col gap-2">
                <h3 className="text-sm text-slate-300">Hidden Groups:</h3>
                {shown.hidden_groups.map((g) => (
                  <div key={g.id} className="flex flex-col gap-1.5">
                    {row(
                      itemKey("group", g.id),
                      g.name,
                      g.is_hidden,
                      `${n(g.categories.length)} categories`,
                    )}
                    {g.categories.map((c) =>
                      row(itemKey("category", c.id), c.name, c.is_hidden, undefined, true),
                    )}
                  </div>
                ))}
              </section>
            )}
            {shown.individual_categories.length > 0 && (
              <section className="flex flex-col gap-2">
                <h3 className="text-sm text-slate-300">Individual Hidden Categories:</h3>
                {shown.individual_categories.map((c) =>
                  row(itemKey("category", c.id), c.name, c.is_hidden, `from ${c.group_name}`),
                )}
              </section>
            )}
          </div>
        </div>
      ) : (
        <div className="flex flex-col items-center gap-2 py-8 text-center">
          <EyeOff aria-hidden="true" className="size-8 text-slate-400" />
          <p className="font-display font-semibold">No Hidden Categories</p>
          <p className="text-sm text-slate-400">All your categories are currently visible</p>
        </div>
      )}

      <DialogFooter className="items-center sm:justify-between">
        <span className="text-sm text-amber-300">
          {pendingCount > 0 ? `${n(pendingCount)} unsaved changes` : ""}
        </span>
        <div className="flex gap-2">
          <Button variant="outline" onClick={close}>
            Cancel
          </Button>
          <Button disabled={isUpdatingVisibility} onClick={() => void save()}>
            {isUpdatingVisibility ? "Saving..." : "Save Changes"}
          </Button>
        </div>
      </DialogFooter>
    </>
  );
}
