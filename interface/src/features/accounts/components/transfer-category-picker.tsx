import { Check, ChevronsUpDown, Plus } from "lucide-react";
import { useId, useMemo, useState, type KeyboardEvent } from "react";

import { NamedSelect } from "@/components/named-select";
import { Button } from "@/components/ui/button";
import {
  Command,
  CommandGroup,
  CommandInput,
  CommandItem,
  CommandList,
  CommandSeparator,
} from "@/components/ui/command";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { Spinner } from "@/components/ui/spinner";
import {
  TRANSFER_CATEGORY_SETTINGS,
  type TransferAccountType,
} from "@/features/accounts/lib/account-types";
import {
  categoryLabel,
  defaultGroupId,
  eligibleGroups,
  filterCategories,
  findCategoryByName,
  findCategoryLabel,
  suggestedCategoryName,
} from "@/features/accounts/lib/transfer-categories";
import { useCategoryGroups, useCategoryMutations } from "@/lib/api/use-categories";
import { messageAwareErrorText } from "@/lib/errors";
import { cn } from "@/lib/utils";

const LOADING_TEXT = "Loading categories…";

export interface TransferCategoryPickerProps {
  accountType: TransferAccountType;
  /** The name typed in the account form, which the suggested category name follows. */
  accountName: string;
  value: string | null;
  onChange: (categoryId: string) => void;
  /** The id of the trigger, for the field's label. */
  id?: string;
  invalid?: boolean;
  /** The element that says why the choice is refused, while it is. */
  describedBy?: string;
}

export function TransferCategoryPicker({
  accountType,
  accountName,
  value,
  onChange,
  id,
  invalid,
  describedBy,
}: TransferCategoryPickerProps) {
  const settings = TRANSFER_CATEGORY_SETTINGS[accountType];
  const groupsRead = useCategoryGroups(true);
  const groups = useMemo(() => eligibleGroups(groupsRead.data ?? []), [groupsRead.data]);
  const loading = groupsRead.isLoading;

  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  // A category created a moment ago is not in the groups until they are read again.
  const [chosen, setChosen] = useState<{ id: string; label: string } | null>(null);

  const [formShown, setFormShown] = useState(false);
  const [name, setName] = useState("");
  const [nameEdited, setNameEdited] = useState(false);
  const [pickedGroupId, setPickedGroupId] = useState<string | null>(null);
  const [formError, setFormError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const { createCategory } = useCategoryMutations();

  const suggestion = suggestedCategoryName(accountType, accountName);
  const groupId =
    pickedGroupId !== null && groups.some((g) => g.id === pickedGroupId)
      ? pickedGroupId
      : defaultGroupId(groups, accountType);

  const closePopup = () => {
    setOpen(false);
    setFormShown(false);
    setFormError(null);
    setSearch("");
    setPickedGroupId(null);
  };

  const choose = (groupName: string, category: { id: string; name: string }) => {
    setChosen({ id: category.id, label: categoryLabel(groupName, category.name) });
    onChange(category.id);
    closePopup();
  };

  const showForm = () => {
    const typed = search.trim();
    if (typed !== "") setName(search);
    else if (!nameEdited) setName(suggestion);
    setFormError(null);
    setFormShown(true);
  };

  const create = async () => {
    if (saving) return;
    const trimmed = name.trim();
    if (trimmed === "") {
      setFormError("Category name is required.");
      return;
    }
    const group = groups.find((g) => g.id === groupId);
    if (!group) {
      setFormError("Select a category group.");
      return;
    }
    const existing = findCategoryByName(group, trimmed);
    if (existing) {
      choose(group.name, existing);
      return;
    }
    setSaving(true);
    setFormError(null);
    try {
      const created = await createCategory({ group_id: group.id, name: trimmed });
      choose(group.name, created);
    } catch (error) {
      setFormError(messageAwareErrorText(error, "Failed to create category."));
    } finally {
      setSaving(false);
    }
  };

  const onNameKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter") return;
    // The popup renders outside the account form, but React hands the key on to it regardless.
    event.preventDefault();
    event.stopPropagation();
    void create();
  };

  const label =
    findCategoryLabel(groups, value) ?? (chosen && chosen.id === value ? chosen.label : undefined);
  const matching = filterCategories(groups, search);
  const hasCategories = groups.some((g) => g.categories.length > 0);

  const nameId = useId();
  const groupSelectId = useId();

  return (
    <div className="grid gap-1.5">
      <Popover
        open={open}
        onOpenChange={(next) => (next ? setOpen(true) : closePopup())}
        // Modal, so that its list scrolls inside the account dialog, which locks scrolling elsewhere.
        modal
      >
        <PopoverTrigger asChild>
          <Button
            id={id}
            type="button"
            variant="outline"
            disabled={loading}
            aria-label={loading ? `${settings.fieldLabel} is loading` : undefined}
            aria-invalid={invalid || undefined}
            aria-describedby={invalid ? describedBy : undefined}
            aria-errormessage={invalid ? describedBy : undefined}
            className={cn(
              "w-full justify-between bg-slate-900 px-3 font-normal",
              !label && "text-slate-400",
              invalid && "border-red-500",
            )}
          >
            <span className="truncate">
              {loading ? LOADING_TEXT : (label ?? "Select a category...")}
            </span>
            <ChevronsUpDown className="text-slate-400" aria-hidden />
          </Button>
        </PopoverTrigger>
        <PopoverContent align="start" className="w-(--radix-popover-trigger-width) min-w-72 p-0">
          {loading ? (
            <div className="flex items-center justify-center gap-2 py-6 text-sm text-slate-400">
              <Spinner size="sm" />
              {LOADING_TEXT}
            </div>
          ) : groupsRead.error ? (
            <div role="alert" className="grid justify-items-center gap-3 p-4 text-center text-sm">
              <p className="text-red-300">
                {messageAwareErrorText(groupsRead.error, "Unable to load categories.")}
              </p>
              <Button size="sm" variant="outline" onClick={() => void groupsRead.refetch()}>
                Try again
              </Button>
            </div>
          ) : formShown ? (
            <div className="grid gap-3 p-3">
              <div className="grid gap-1.5">
                <Label htmlFor={nameId}>Category</Label>
                <Input
                  id={nameId}
                  aria-label={`${settings.fieldLabel} Name`}
                  value={name}
                  autoFocus
                  disabled={saving}
                  onChange={(event) => {
                    setName(event.target.value);
                    setNameEdited(true);
                  }}
                  onKeyDown={onNameKeyDown}
                />
              </div>
              <div className="grid gap-1.5">
                <Label htmlFor={groupSelectId}>Group</Label>
                <NamedSelect
                  id={groupSelectId}
                  aria-label={`${settings.fieldLabel} Group`}
                  value={groupId ?? ""}
                  onValueChange={setPickedGroupId}
                  options={groups}
                  placeholder="No category groups available"
                  disabled={saving || groups.length === 0}
                />
              </div>
              {formError && (
                <p role="alert" className="text-sm text-red-400">
                  {formError}
                </p>
              )}
              <div className="flex justify-end gap-2">
                <Button
                  type="button"
                  size="sm"
                  variant="ghost"
                  disabled={saving}
                  onClick={() => {
                    setFormShown(false);
                    setFormError(null);
                  }}
                >
                  Back
                </Button>
                <Button
                  type="button"
                  size="sm"
                  disabled={saving || groupId === null}
                  onClick={() => void create()}
                >
                  {saving ? "Creating..." : "Create category"}
                </Button>
              </div>
            </div>
          ) : (
            <Command shouldFilter={false} loop label="Search categories">
              <CommandInput
                placeholder="Search categories..."
                value={search}
                onValueChange={setSearch}
              />
              <CommandList>
                {groups.length === 0 ? (
                  <EmptyLine text="No category groups available." />
                ) : !hasCategories ? (
                  <EmptyLine text="No budget categories yet." />
                ) : matching.length === 0 ? (
                  <EmptyLine text="No matching categories." />
                ) : (
                  matching.map((g) => (
                    <CommandGroup key={g.id} heading={g.name}>
                      {g.categories.map((c) => (
                        <CommandItem key={c.id} value={c.id} onSelect={() => choose(g.name, c)}>
                          <span className="min-w-0 flex-1 truncate">{c.name}</span>
                          {c.id === value && (
                            <Check className="text-purple-400" aria-label="Chosen" />
                          )}
                        </CommandItem>
                      ))}
                    </CommandGroup>
                  ))
                )}
                {groups.length > 0 && (
                  <>
                    <CommandSeparator />
                    <CommandGroup>
                      <CommandItem value="create-category" onSelect={showForm}>
                        <Plus aria-hidden />
                        Create category...
                      </CommandItem>
                    </CommandGroup>
                  </>
                )}
              </CommandList>
            </Command>
          )}
        </PopoverContent>
      </Popover>
      <p className="text-xs text-slate-400">{settings.help}</p>
    </div>
  );
}

function EmptyLine({ text }: { text: string }) {
  return <p className="px-3 py-6 text-center text-sm text-slate-400">{text}</p>;
}
