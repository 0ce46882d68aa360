import { ArrowLeftRight, CircleCheck, FolderInput, Tags, Trash, X } from "lucide-react";
import { useState, type ReactNode } from "react";

import { Button } from "@/components/ui/button";
import {
  Command,
  CommandEmpty,
  CommandGroup,
  CommandInput,
  CommandItem,
  CommandList,
} from "@/components/ui/command";
import { ConfirmationDialog } from "@/components/ui/confirmation-dialog";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import {
  accountPickerList,
  deleteDialogText,
  filterCategoryGroups,
} from "@/features/transactions/lib/bulk";
import type { CategoryOptionGroup } from "@/features/transactions/lib/entry-form";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { formatCount, formatDecimal } from "@/lib/format";
import { isReconciledRow, type RegisterRow } from "@/lib/register/register-rows";

export interface BulkActions {
  markCleared: (ids: string[]) => Promise<boolean>;
  categorize: (ids: string[], categoryId: string) => Promise<boolean>;
  moveToAccount: (ids: string[], accountId: string) => Promise<boolean>;
  makeTransfer: (ids: string[], accountId: string) => Promise<boolean>;
  remove: (ids: string[]) => Promise<boolean>;
}

export interface BulkBarProps {
  selection: RegisterRow[];
  /** In the ledger's own order. */
  openAccounts: readonly { id: string; name: string }[];
  categoryGroups: CategoryOptionGroup[];
  actions: BulkActions;
  busy: boolean;
  onClear: () => void;
}

function PickerPopover({
  label,
  icon,
  disabled,
  placeholder,
  emptyText,
  children,
  search,
  onSearch,
  open,
  onOpenChange,
}: {
  label: string;
  icon: ReactNode;
  disabled: boolean;
  placeholder: string;
  emptyText: string;
  children: ReactNode;
  search: string;
  onSearch: (text: string) => void;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  return (
    <Popover
      open={open}
      onOpenChange={(next) => {
        onOpenChange(next);
        if (!next) onSearch("");
      }}
    >
      <PopoverTrigger asChild>
        <Button size="sm" variant="ghost" disabled={disabled}>
          {icon}
          {label}
        </Button>
      </PopoverTrigger>
      <PopoverContent side="top" sideOffset={10} className="w-72 p-0">
        {/* The list's label names its search field for assistive technology. */}
        <Command shouldFilter={false} label={placeholder.replace(/\.+$/, "")}>
          <CommandInput
            autoFocus
            placeholder={placeholder}
            value={search}
            onValueChange={onSearch}
          />
          <CommandList>
            <CommandEmpty>{emptyText}</CommandEmpty>
            {children}
          </CommandList>
        </Command>
      </PopoverContent>
    </Popover>
  );
}

// Actions on every selected row at once, floating at the bottom of the window. Changes to
// reconciled rows wait for a confirmation; deleting always asks.
export function BulkBar({
  selection,
  openAccounts,
  categoryGroups,
  actions,
  busy,
  onClear,
}: BulkBarProps) {
  const [openPicker, setOpenPicker] = useState<"category" | "transfer" | "move" | null>(null);
  const [search, setSearch] = useState("");
  const [pending, setPending] = useState<(() => Promise<unknown>) | null>(null);
  const [deleting, setDeleting] = useState(false);

  const count = selection.length;
  const { numberFormat } = useDisplaySettings();
  const ids = selection.map((r) => r.id);
  const anyReconciled = selection.some(isReconciledRow);

  const picker = (which: "category" | "transfer" | "move") => ({
    open: openPicker === which,
    onOpenChange: (next: boolean) => setOpenPicker(next ? which : null),
    search,
    onSearch: setSearch,
  });

  // Reconciled rows make the change wait for the person's word; otherwise it runs at once.
  const guarded = (run: () => Promise<unknown>) => {
    setOpenPicker(null);
    setSearch("");
    if (anyReconciled) setPending(() => run);
    else void run();
  };

  const categories = filterCategoryGroups(categoryGroups, search);
  const transferTargets = accountPickerList("transfer", openAccounts, selection, search);
  const moveTargets = accountPickerList("move", openAccounts, selection, search);

  return (
    <>
      <div className="pointer-events-none fixed inset-x-0 bottom-6 z-40 flex justify-center px-4">
        {/* On a narrow window the labelled actions drop their icons so the bar stays one line. */}
        <div
          role="toolbar"
          aria-label="Bulk actions"
          className="card-elevated pointer-events-auto flex flex-wrap items-center justify-center gap-1 rounded-xl px-2 py-1.5 shadow-2xl max-lg:[&>button:not([aria-label])]:px-2 max-lg:[&>button:not([aria-label])>svg]:hidden"
        >
          <Button
            size="icon"
            variant="ghost"
            className="size-8"
            aria-label="Clear selection"
            onClick={onClear}
          >
            <X />
          </Button>
          <span className="px-1 text-sm font-medium whitespace-nowrap text-slate-200">
            {formatDecimal(count, numberFormat, 0)} selected
          </span>
          <span aria-hidden className="mx-1 h-5 w-px bg-slate-700" />
          <Button
            size="sm"
            variant="ghost"
            disabled={busy}
            onClick={() => void actions.markCleared(ids)}
          >
            <CircleCheck />
            Mark Cleared
          </Button>
          <PickerPopover
            label="Categorize"
            icon={<Tags />}
            disabled={busy}
            placeholder="Search categories..."
            emptyText="No categories found"
            {...picker("category")}
          >
            {categories.map((group) => (
              <CommandGroup key={group.heading} heading={group.heading.toUpperCase()}>
                {group.options.map((option) => (
                  <CommandItem
                    key={option.id}
                    value={option.id}
                    onSelect={() => guarded(() => actions.categorize(ids, option.id))}
                  >
                    {option.name}
                  </CommandItem>
                ))}
              </CommandGroup>
            ))}
          </PickerPopover>
          <PickerPopover
            label="Make Transfer"
            icon={<ArrowLeftRight />}
            disabled={busy}
            placeholder="Search accounts..."
            emptyText={transferTargets.emptyText}
            {...picker("transfer")}
          >
            {transferTargets.accounts.map((account) => (
              <CommandItem
                key={account.id}
                value={account.id}
                onSelect={() => guarded(() => actions.makeTransfer(ids, account.id))}
              >
                {account.name}
              </CommandItem>
            ))}
          </PickerPopover>
          <PickerPopover
            label="Move to Account"
            icon={<FolderInput />}
            disabled={busy}
            placeholder="Search accounts..."
            emptyText={moveTargets.emptyText}
            {...picker("move")}
          >
            {moveTargets.accounts.map((account) => (
              <CommandItem
                key={account.id}
                value={account.id}
                onSelect={() => guarded(() => actions.moveToAccount(ids, account.id))}
              >
                {account.name}
              </CommandItem>
            ))}
          </PickerPopover>
          <Button
            size="sm"
            variant="ghost"
            className="text-red-400 hover:bg-red-950 hover:text-red-300"
            disabled={busy}
            onClick={() => setDeleting(true)}
          >
            <Trash />
            {`Delete ${formatCount(count, "transaction", numberFormat)}`}
          </Button>
        </div>
      </div>
      <ConfirmationDialog
        open={pending !== null}
        onOpenChange={(open) => !open && setPending(null)}
        title="Edit reconciled transactions?"
        description="Your selection includes reconciled transactions. You can still save changes, but the reconciled balance may no longer match your statement."
        confirmLabel="Save Changes"
        onConfirm={() => {
          const run = pending;
          setPending(null);
          void run?.();
        }}
      />
      <ConfirmationDialog
        open={deleting}
        onOpenChange={setDeleting}
        variant="destructive"
        title="Delete Transactions"
        description={deleteDialogText(selection)}
        confirmLabel={`Delete ${formatCount(count, "Transaction", numberFormat)}`}
        onConfirm={() => {
          setDeleting(false);
          void actions.remove(ids);
        }}
      />
    </>
  );
}
