import { useQueryClient } from "@tanstack/react-query";
import { Check, CornerDownLeft, LoaderCircle, X } from "lucide-react";
import {
  useEffect,
  useId,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
} from "react";

import { Alert, AlertDescription } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { CurrencyInput } from "@/components/ui/currency-input";
import { Input } from "@/components/ui/input";
import { fetchPayeeLastCategory } from "@/features/transactions/api/use-transactions";
import { DateField } from "@/features/transactions/components/entry/date-field";
import { EntrySelect } from "@/features/transactions/components/entry/entry-select";
import { useEscapeCancels } from "@/features/transactions/components/entry/escape";
import { ENTRY_FORM_ATTRIBUTE, isInsideForm } from "@/features/transactions/components/entry/focus";
import {
  FieldCell,
  KeyTip,
  ReadOnlyBox,
} from "@/features/transactions/components/entry/form-cells";
import { PayeeCombobox } from "@/features/transactions/components/entry/payee-combobox";
import {
  amountFieldText,
  amountFromEntry,
  applyPayee,
  buildSavedEntry,
  categoryOptionGroups,
  initialFormValues,
  initialTransferFlag,
  lastCategoryToApply,
  normalizedPayee,
  refusalText,
  transferTargets,
  validateForm,
  type AmountSide,
  type FieldErrors,
  type FieldName,
  type FormValues,
  type PayeeChange,
  type PayeeMode,
} from "@/features/transactions/lib/entry-form";
import { announce } from "@/lib/announce";
import { useAccounts } from "@/lib/api/use-accounts";
import { useCategoryGroups } from "@/lib/api/use-categories";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { messageAwareErrorText } from "@/lib/errors";
import { NO_RECURRENCE, type RecurrenceValue } from "@/lib/register/recurrence";
import type { RegisterRow } from "@/lib/register/register-rows";
import type { SavedEntry } from "@/lib/register/save-routes";
import { isStartingBalanceRow } from "@/lib/transfers";
import { cn } from "@/lib/utils";
import { useActiveLedgerId } from "@/stores/app-state";

export type SavedRow = RegisterRow & SavedEntry;

export type SaveHandler = (saved: SavedRow, recurrence: RecurrenceValue) => Promise<unknown>;

export type EntryField = "date" | "payee" | "category" | "memo" | "outflow" | "inflow";

export interface TransactionEntryFormProps {
  row: RegisterRow;
  onSave: SaveHandler;
  onSaveAndAddAnother?: SaveHandler;
  onCancel: () => void;
  oneAccountView: boolean;
  /** Set while the owner is busy with this row (its save is running). */
  busy?: boolean;
  /** The field that takes the focus when the form opens; none when omitted. */
  initialFocus?: EntryField;
  transferKindLocked?: boolean;
  /** Where a schedule is edited: the recurrence it opens with. */
  initialRecurrence?: RecurrenceValue;
  /** Whether the date field offers the recurrence panel (never for a Starting Balance row). */
  recurrenceOffered?: boolean;
  recurrenceCanBeSwitchedOff?: boolean;
  className?: string;
  style?: CSSProperties;
}

const STARTING_BALANCE_TIP =
  "Starting Balance keeps its payee, category, and account. Edit the date or amount instead.";
const LOAN_CATEGORY_TIP =
  "Loan payments are automatically assigned to the loan's payment category from your budget";
const TRANSFER_CATEGORY_TIP =
  "Transfer category is automatically assigned for account-to-account transfers";
const SAVE_FAILED = "Unable to save this transaction. Please try again.";
const AMOUNT_REFUSED = {
  outflow: "Outflow must be a number.",
  inflow: "Inflow must be a number.",
} as const;

// The in-place editor of the register: one grid row on the table's columns, worked by keyboard
// (Enter saves, Escape cancels, each field moves on to the next).
export function TransactionEntryForm({
  row,
  onSave,
  onSaveAndAddAnother,
  onCancel,
  oneAccountView,
  busy = false,
  initialFocus,
  transferKindLocked = false,
  initialRecurrence,
  recurrenceOffered = true,
  recurrenceCanBeSwitchedOff = true,
  className,
  style,
}: TransactionEntryFormProps) {
  const ledgerId = useActiveLedgerId();
  const client = useQueryClient();
  const { dateFormat, minorUnit, numberFormat, currency, currencySymbol } = useDisplaySettings();
  const { openAccounts, allAccounts } = useAccounts();
  const groupsQuery = useCategoryGroups(false);

  const [values, setValues] = useState<FormValues>(() => initialFormValues(row));
  const [transfer, setTransfer] = useState(() => initialTransferFlag(row));
  const [errors, setErrors] = useState<FieldErrors>({});
  const [formError, setFormError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [amountTyping, setAmountTyping] = useState<{ side: AmountSide; text: string } | null>(null);
  const [refusedPaste, setRefusedPaste] = useState<AmountSide | null>(null);
  const [recurrence, setRecurrence] = useState<RecurrenceValue>(
    () => initialRecurrence ?? NO_RECURRENCE,
  );
  const recurrenceRef = useRef(recurrence);
  recurrenceRef.current = recurrence;

  const formRef = useRef<HTMLDivElement>(null);
  const dateRef = useRef<HTMLInputElement>(null);
  const payeeRef = useRef<HTMLInputElement>(null);
  const categoryRef = useRef<HTMLButtonElement>(null);
  const memoRef = useRef<HTMLInputElement>(null);
  const outflowRef = useRef<HTMLInputElement>(null);
  const inflowRef = useRef<HTMLInputElement>(null);
  const valuesRef = useRef(values);
  valuesRef.current = values;
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const idBase = useId();
  const errorId = (field: FieldName) => `${idBase}-${field}-error`;
  const amountErrorId = `${idBase}-amount-error`;

  const startingBalance = isStartingBalanceRow(row);
  const disabled = saving || busy;
  const offersRecurrence = recurrenceOffered && !startingBalance;
  const payeeMode: PayeeMode = transferKindLocked
    ? transfer
      ? "transferOnly"
      : "regularOnly"
    : "flexible";

  const groups = useMemo(() => groupsQuery.data ?? [], [groupsQuery.data]);
  const categories = useMemo(() => groups.flatMap((g) => g.categories), [groups]);
  const categoryGroups = useMemo(() => categoryOptionGroups(groups), [groups]);
  const systemTransferCategoryId = categories.find((c) => c.system_key === "transfer")?.id ?? null;
  const targets = useMemo(
    () => transferTargets(openAccounts, values.account_id, payeeMode),
    [openAccounts, values.account_id, payeeMode],
  );
  const accountOptions = useMemo(
    () => [...openAccounts].sort((a, b) => a.name.localeCompare(b.name)),
    [openAccounts],
  );

  useEffect(() => {
    const refs = {
      date: dateRef,
      payee: payeeRef,
      category: categoryRef,
      memo: memoRef,
      outflow: outflowRef,
      inflow: inflowRef,
    };
    if (initialFocus) refs[initialFocus].current?.focus();
    // Only when the form opens.
  }, []);

  const change = (patch: Partial<FormValues>, fields: FieldName[] = []) => {
    setValues((old) => ({ ...old, ...patch }));
    if (fields.some((f) => errors[f])) {
      setErrors((old) => {
        const next = { ...old };
        for (const f of fields) delete next[f];
        return next;
      });
    }
  };

  const onPayeeChange = (payeeChange: PayeeChange) => {
    const result = applyPayee(valuesRef.current, payeeChange, {
      accounts: allAccounts,
      storedTransferAccountId: row.transfer_account_id ?? null,
      systemTransferCategoryId,
    });
    valuesRef.current = result.values;
    setValues(result.values);
    setTransfer(result.transfer);
    setErrors((old) => {
      if (!old.payee && !old.category_id) return old;
      const next = { ...old };
      delete next.payee;
      if (result.values.category_id || result.transfer) delete next.category_id;
      return next;
    });
  };

  const lookUpLastCategory = (payee: string) => {
    const key = normalizedPayee(payee);
    if (key === "") return;
    fetchPayeeLastCategory(client, ledgerId, key).then(
      (categoryId) => {
        if (!mounted.current) return;
        const apply = lastCategoryToApply({
          categoryId,
          lookedUpPayee: key,
          values: valuesRef.current,
          categories,
        });
        if (apply) change({ category_id: apply }, ["category_id"]);
      },
      // A failed lookup leaves the category as it is.
      () => undefined,
    );
  };

  const attemptSave = async (addAnother: boolean) => {
    if (saving || busy) return;
    const current = valuesRef.current;
    const found = validateForm(current, transfer);
    setErrors(found);
    const reasons = refusalText(found);
    if (reasons !== null) {
      // Said once for each refused save; the messages also stand under their fields.
      announce(reasons);
      return;
    }
    const handler = addAnother && onSaveAndAddAnother ? onSaveAndAddAnother : onSave;
    // The fields are disabled while saving and lose the focus; a form still open afterwards (the
    // save failed) gives it back where it was.
    const focused = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    setSaving(true);
    setFormError(null);
    try {
      await handler(
        buildSavedEntry(row, current, minorUnit),
        offersRecurrence ? recurrenceRef.current : NO_RECURRENCE,
      );
    } catch (error) {
      if (mounted.current) setFormError(messageAwareErrorText(error, SAVE_FAILED));
    } finally {
      if (mounted.current) {
        setSaving(false);
        if (focused && formRef.current?.contains(focused)) {
          requestAnimationFrame(() => focused.focus());
        }
      }
    }
  };

  useEscapeCancels(onCancel);

  const onFormKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Enter" || event.defaultPrevented) return;
    // Keys from the lists of the selects arrive here through their layers; they are theirs.
    if (!isInsideForm(event.target, formRef.current)) return;
    if (event.metaKey || event.ctrlKey) {
      if (onSaveAndAddAnother) {
        event.preventDefault();
        void attemptSave(true);
      }
      return;
    }
    if (event.shiftKey || (event.target as HTMLElement).closest("button")) return;
    event.preventDefault();
    void attemptSave(false);
  };

  const amountText = (side: AmountSide) =>
    amountTyping?.side === side
      ? amountTyping.text
      : amountFieldText(values.amount, side, minorUnit);

  // The amount fields are found through their cells: the kit's amount input takes no ref.
  const amountField = (side: AmountSide) => (
    <div
      ref={(cell) => {
        const ref = side === "outflow" ? outflowRef : inflowRef;
        ref.current = cell?.querySelector("input") ?? null;
      }}
      onFocus={() =>
        setAmountTyping({ side, text: amountFieldText(valuesRef.current.amount, side, minorUnit) })
      }
      onBlur={() => setAmountTyping(null)}
    >
      <CurrencyInput
        aria-label={side === "outflow" ? "Outflow" : "Inflow"}
        value={amountText(side)}
        minorUnit={minorUnit}
        numberFormat={numberFormat}
        currency={currency}
        currencySymbol={currencySymbol}
        disabled={disabled}
        className="h-8 px-2 text-xs group-data-[narrow]/register:px-1"
        aria-invalid={refusedPaste === side || undefined}
        aria-describedby={refusedPaste === side ? amountErrorId : undefined}
        aria-errormessage={refusedPaste === side ? amountErrorId : undefined}
        onRefuse={() => setRefusedPaste(side)}
        onValueChange={(text) => {
          // A field that is not being typed into only follows the amount.
          if (amountTyping?.side !== side) return;
          setRefusedPaste(null);
          setAmountTyping({ side, text });
          change({ amount: amountFromEntry(text, side) });
        }}
      />
    </div>
  );

  const accountName = allAccounts.find((a) => a.id === values.account_id)?.name ?? row.account_name;
  const categoryCategory = categories.find((c) => c.id === values.category_id);

  const categoryField = startingBalance ? (
    <ReadOnlyBox label="Category" text={row.category_display} tip={STARTING_BALANCE_TIP} />
  ) : transfer ? (
    categoryCategory && !categoryCategory.is_system_category ? (
      <ReadOnlyBox label="Category" text={categoryCategory.name} tip={LOAN_CATEGORY_TIP} />
    ) : (
      <ReadOnlyBox label="Category" text="Account Activity: Transfer" tip={TRANSFER_CATEGORY_TIP} />
    )
  ) : (
    <EntrySelect
      label="Category"
      placeholder="Select category"
      value={values.category_id}
      onValueChange={(id) => change({ category_id: id }, ["category_id"])}
      groups={categoryGroups}
      formRef={formRef}
      triggerRef={categoryRef}
      onEnterUntouched={() => void attemptSave(false)}
      disabled={disabled}
      invalid={Boolean(errors.category_id)}
      describedBy={errors.category_id ? errorId("category_id") : undefined}
    />
  );

  const buttons = oneAccountView ? (
    <div
      role="cell"
      className="flex items-center justify-end gap-0.5 px-1"
      style={{ gridColumn: "span 2" }}
    >
      <KeyTip label="Save" keys="Enter">
        <Button
          type="button"
          size="icon"
          variant="ghost"
          aria-label="Save"
          className="size-7 text-emerald-400"
          disabled={disabled}
          onClick={() => void attemptSave(false)}
        >
          {saving ? <LoaderCircle className="animate-spin" /> : <Check />}
        </Button>
      </KeyTip>
      {onSaveAndAddAnother && (
        <KeyTip label="Save and add another" keys="⌘ Enter">
          <Button
            type="button"
            size="icon"
            variant="ghost"
            aria-label="Save and add another"
            className="size-7 text-purple-300"
            disabled={disabled}
            onClick={() => void attemptSave(true)}
          >
            <CornerDownLeft />
          </Button>
        </KeyTip>
      )}
      <KeyTip label="Cancel" keys="Esc">
        <Button
          type="button"
          size="icon"
          variant="ghost"
          aria-label="Cancel editing"
          className="size-7"
          disabled={disabled}
          onClick={onCancel}
        >
          <X />
        </Button>
      </KeyTip>
    </div>
  ) : (
    <div role="cell" />
  );

  return (
    <div
      ref={formRef}
      {...{ [ENTRY_FORM_ATTRIBUTE]: "" }}
      role="row"
      aria-label={row.payee ? `Editing ${row.payee}` : "New transaction"}
      aria-busy={disabled || undefined}
      className={cn("border-y border-purple-800/60 bg-purple-950/30", className)}
      style={style}
      onKeyDown={onFormKeyDown}
    >
      <div
        className="grid items-start"
        style={{ gridTemplateColumns: "var(--transaction-grid-columns)" }}
      >
        <div role="cell" />
        {!oneAccountView && (
          <FieldCell error={errors.account_id} errorId={errorId("account_id")}>
            {startingBalance ? (
              <ReadOnlyBox label="Account" text={accountName} tip={STARTING_BALANCE_TIP} />
            ) : (
              <EntrySelect
                label="Account"
                placeholder="Select account"
                value={values.account_id}
                onValueChange={(id) => change({ account_id: id }, ["account_id"])}
                groups={[{ options: accountOptions }]}
                formRef={formRef}
                onEnterUntouched={() => void attemptSave(false)}
                disabled={disabled}
                invalid={Boolean(errors.account_id)}
                describedBy={errors.account_id ? errorId("account_id") : undefined}
              />
            )}
          </FieldCell>
        )}
        <FieldCell error={errors.date} errorId={errorId("date")}>
          <DateField
            value={values.date}
            onChange={(date) => change({ date }, ["date"])}
            dateFormat={dateFormat}
            inputRef={dateRef}
            disabled={disabled}
            invalid={Boolean(errors.date)}
            describedBy={errors.date ? errorId("date") : undefined}
            recurrence={
              offersRecurrence
                ? {
                    value: recurrence,
                    onChange: setRecurrence,
                    toggleUsable: !disabled && (recurrenceCanBeSwitchedOff || !recurrence.enabled),
                    disabled,
                  }
                : undefined
            }
          />
        </FieldCell>
        <FieldCell error={errors.payee} errorId={errorId("payee")}>
          {startingBalance ? (
            <ReadOnlyBox label="Payee" text={values.payee} tip={STARTING_BALANCE_TIP} />
          ) : (
            <PayeeCombobox
              value={values.payee}
              mode={payeeMode}
              transfer={transfer}
              targets={targets}
              onChange={onPayeeChange}
              onLookup={lookUpLastCategory}
              onCancel={onCancel}
              inputRef={payeeRef}
              invalid={Boolean(errors.payee)}
              describedBy={errors.payee ? errorId("payee") : undefined}
              disabled={disabled}
            />
          )}
        </FieldCell>
        <FieldCell error={errors.category_id} errorId={errorId("category_id")}>
          {categoryField}
        </FieldCell>
        <FieldCell>
          <Input
            ref={memoRef}
            aria-label="Memo"
            placeholder="Add memo (optional)"
            maxLength={500}
            value={values.memo}
            disabled={disabled}
            className="h-8 px-2"
            onChange={(event) => change({ memo: event.target.value })}
            onBlur={() => change({ memo: valuesRef.current.memo.trim() })}
          />
        </FieldCell>
        {(["outflow", "inflow"] as const).map((side) => (
          <FieldCell
            key={side}
            error={refusedPaste === side ? AMOUNT_REFUSED[side] : undefined}
            errorId={amountErrorId}
          >
            {amountField(side)}
          </FieldCell>
        ))}
        {buttons}
      </div>
      {!oneAccountView && (
        <div role="cell" className="flex justify-end gap-2 px-2 pb-2">
          <Button
            type="button"
            size="sm"
            variant="outline"
            className="h-8"
            disabled={disabled}
            onClick={onCancel}
          >
            Cancel
          </Button>
          {onSaveAndAddAnother && (
            <Button
              type="button"
              size="sm"
              variant="secondary"
              className="h-8"
              disabled={disabled}
              onClick={() => void attemptSave(true)}
            >
              Save &amp; add another
            </Button>
          )}
          <Button
            type="button"
            size="sm"
            className="h-8"
            disabled={disabled}
            onClick={() => void attemptSave(false)}
          >
            {saving ? "Saving..." : "Save"}
          </Button>
        </div>
      )}
      {formError && (
        <div role="cell" className="px-2 pb-2">
          <Alert variant="destructive">
            <AlertDescription>{formError}</AlertDescription>
          </Alert>
        </div>
      )}
    </div>
  );
}
