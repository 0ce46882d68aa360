import { useId, useMemo, useState, type FormEvent } from "react";
import { toast } from "sonner";

import { Button } from "@/components/ui/button";
import { CurrencyInput } from "@/components/ui/currency-input";
import {
  Dialog,
  DialogContent,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { useAccountMutations } from "@/features/accounts/api/use-account-mutations";
import { TransferCategoryPicker } from "@/features/accounts/components/transfer-category-picker";
import {
  accountFormError,
  OPENING_BALANCE_ERROR,
  type AccountField,
  type AccountFormRefusal,
  readOpeningBalance,
} from "@/features/accounts/lib/account-form";
import {
  ACCOUNT_TYPES,
  TRANSFER_CATEGORY_SETTINGS,
  accountTypeLabel,
  needsTransferCategory,
} from "@/features/accounts/lib/account-types";
import { findCategoryLabel } from "@/features/accounts/lib/transfer-categories";
import { useCategoryGroups } from "@/lib/api/use-categories";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { messageAwareErrorText } from "@/lib/errors";
import { cn } from "@/lib/utils";
import type { AccountDto, AccountType } from "@/types/api";

export type EditableAccount = Pick<
  AccountDto,
  "id" | "name" | "account_type" | "transfer_category_id"
>;

export interface AccountDialogProps {
  open: boolean;
  onClose: () => void;
  /** The account to rename; without one the dialog creates an account. */
  account?: EditableAccount | null;
}

export function AccountDialog({ open, onClose, account }: AccountDialogProps) {
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent aria-describedby={undefined}>
        {/* Mounted afresh on every opening, so the form starts from the account each time. */}
        <AccountForm account={account ?? null} onClose={onClose} />
      </DialogContent>
    </Dialog>
  );
}

function AccountForm({
  account,
  onClose,
}: {
  account: EditableAccount | null;
  onClose: () => void;
}) {
  const editing = account !== null;
  const { createAccount, updateAccount, isCreating, isUpdating } = useAccountMutations();
  const { minorUnit, numberFormat, currency, currencySymbol } = useDisplaySettings();

  const [name, setName] = useState(account?.name ?? "");
  const [type, setType] = useState<AccountType>(account?.account_type ?? "cash");
  const [categoryId, setCategoryId] = useState<string | null>(
    account?.transfer_category_id ?? null,
  );
  const [openingBalance, setOpeningBalance] = useState("");
  const [error, setError] = useState<AccountFormRefusal | null>(null);
  const busy = isCreating || isUpdating;

  const nameId = useId();
  const typeLabelId = useId();
  const categoryFieldId = useId();
  const balanceId = useId();
  const errorId = useId();
  // The field a refusal is about carries it: marked invalid, the message as its description.
  const fieldError = (field: AccountField) =>
    error?.field === field
      ? { "aria-invalid": true, "aria-describedby": errorId, "aria-errormessage": errorId }
      : {};
  const failed = (failure: unknown, fallback: string) =>
    setError({ message: messageAwareErrorText(failure, fallback), field: null });

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (busy) return;
    const refusal = accountFormError(name, type, categoryId);
    if (refusal !== null) {
      setError(refusal);
      return;
    }
    const trimmed = name.trim();
    if (account) {
      try {
        await updateAccount({ id: account.id, data: { name: trimmed } });
        toast.success("Account updated.");
        onClose();
      } catch (failure) {
        failed(failure, "Failed to update account.");
      }
      return;
    }
    const openingMinor = readOpeningBalance(openingBalance, minorUnit);
    if (openingMinor === null) {
      setError({ message: OPENING_BALANCE_ERROR, field: "openingBalance" });
      return;
    }
    setError(null);
    try {
      await createAccount({
        name: trimmed,
        account_type: type,
        ...(needsTransferCategory(type) ? { transfer_category_id: categoryId } : {}),
        opening_balance_minor: openingMinor,
      });
      toast.success("Account created.");
      onClose();
    } catch (failure) {
      failed(failure, "Failed to create account.");
    }
  };

  return (
    <form className="grid gap-5" onSubmit={(event) => void submit(event)} noValidate>
      <DialogHeader>
        <DialogTitle>{editing ? "Edit Account" : "New Account"}</DialogTitle>
      </DialogHeader>

      <div className="grid gap-1.5">
        <Label htmlFor={nameId}>Name</Label>
        <Input
          id={nameId}
          aria-label="Account Name"
          value={name}
          autoFocus
          {...fieldError("name")}
          onChange={(event) => setName(event.target.value)}
        />
      </div>

      <div className="grid gap-1.5">
        <span id={typeLabelId} className="text-sm leading-none font-medium text-slate-200">
          Type
        </span>
        {editing ? (
          <ReadOnlyBox
            labelledBy={typeLabelId}
            value={accountTypeLabel(type)}
            note="Account type cannot be changed after creation."
          />
        ) : (
          <div role="group" aria-labelledby={typeLabelId} className="grid grid-cols-2 gap-2">
            {ACCOUNT_TYPES.map((t) => {
              const chosen = t.type === type;
              return (
                <button
                  key={t.type}
                  type="button"
                  aria-pressed={chosen}
                  onClick={() => setType(t.type)}
                  className={cn(
                    "grid cursor-pointer gap-0.5 rounded-md border px-3 py-2 text-left transition-colors focus-visible:outline-2 focus-visible:outline-purple-600",
                    chosen
                      ? "border-purple-600 bg-purple-950/60"
                      : "border-slate-700 bg-slate-900 hover:bg-slate-800",
                  )}
                >
                  <span
                    className={cn(
                      "text-sm font-medium",
                      chosen ? "text-purple-200" : "text-slate-100",
                    )}
                  >
                    {t.label}
                  </span>
                  <span className="text-xs text-slate-400">{t.help}</span>
                </button>
              );
            })}
          </div>
        )}
      </div>

      {needsTransferCategory(type) && (
        <div className="grid gap-1.5">
          <Label htmlFor={categoryFieldId}>{TRANSFER_CATEGORY_SETTINGS[type].fieldLabel}</Label>
          {editing ? (
            <FixedCategory
              id={categoryFieldId}
              categoryId={categoryId}
              note={TRANSFER_CATEGORY_SETTINGS[type].fixedText}
            />
          ) : (
            <TransferCategoryPicker
              id={categoryFieldId}
              accountType={type}
              accountName={name}
              value={categoryId}
              onChange={setCategoryId}
              invalid={error?.field === "category"}
              describedBy={error?.field === "category" ? errorId : undefined}
            />
          )}
        </div>
      )}

      {!editing && (
        <div className="grid gap-1.5">
          <Label htmlFor={balanceId}>Opening Balance</Label>
          <CurrencyInput
            id={balanceId}
            value={openingBalance}
            onValueChange={setOpeningBalance}
            minorUnit={minorUnit}
            numberFormat={numberFormat}
            currency={currency}
            currencySymbol={currencySymbol}
            {...fieldError("openingBalance")}
            onRefuse={() => setError({ message: OPENING_BALANCE_ERROR, field: "openingBalance" })}
          />
        </div>
      )}

      {error && (
        <p id={errorId} role="alert" className="text-sm text-red-400">
          {error.message}
        </p>
      )}

      <DialogFooter>
        <Button type="button" variant="outline" onClick={onClose}>
          Cancel
        </Button>
        <Button type="submit" disabled={busy}>
          {editing ? (isUpdating ? "Saving…" : "Save") : isCreating ? "Creating…" : "Create"}
        </Button>
      </DialogFooter>
    </form>
  );
}

function FixedCategory({
  id,
  categoryId,
  note,
}: {
  id: string;
  categoryId: string | null;
  note: string;
}) {
  // Hidden groups included: the account keeps its category after someone hides it.
  const groups = useCategoryGroups(true);
  const label = useMemo(
    () => findCategoryLabel(groups.data ?? [], categoryId),
    [groups.data, categoryId],
  );
  return <ReadOnlyBox id={id} value={label ?? "—"} note={note} />;
}

function ReadOnlyBox({
  id,
  labelledBy,
  value,
  note,
}: {
  id?: string;
  labelledBy?: string;
  value: string;
  note: string;
}) {
  return (
    <div className="grid gap-1">
      <output
        id={id}
        aria-labelledby={labelledBy}
        className="block rounded-md border border-slate-800 bg-slate-950/60 px-3 py-2 text-sm text-slate-200"
      >
        {value}
      </output>
      <p className="text-xs text-slate-400">{note}</p>
    </div>
  );
}
