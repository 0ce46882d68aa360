import { ArrowLeftRight, ChevronRight, Plus, Undo2, X } from "lucide-react";
import {
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type RefObject,
} from "react";
import { createPortal, flushSync } from "react-dom";

import { Input } from "@/components/ui/input";
import { usePayeeSuggestions } from "@/features/transactions/api/use-transactions";
import { focusSibling } from "@/features/transactions/components/entry/focus";
import {
  isTransferLabel,
  payeeSections,
  suggestionSearch,
  transferPayeeText,
  type PayeeChange,
  type PayeeEntry,
  type PayeeMode,
} from "@/features/transactions/lib/entry-form";
import { payeeListPlacement, type Placement } from "@/features/transactions/lib/payee-placement";
import { cn } from "@/lib/utils";

export const PAYEE_LIST_ATTRIBUTE = "data-payee-list";

export interface PayeeComboboxProps {
  value: string;
  mode: PayeeMode;
  /** Shows the transfer icon in front of the text. */
  transfer: boolean;
  targets: readonly { id: string; name: string }[];
  onChange: (change: PayeeChange) => void;
  /** Asks the form for the payee's last category. */
  onLookup: (payee: string) => void;
  onCancel: () => void;
  inputRef: RefObject<HTMLInputElement | null>;
  invalid?: boolean;
  describedBy?: string;
  disabled?: boolean;
}

function entryText(entry: PayeeEntry): string {
  switch (entry.kind) {
    case "typed":
      return `Use typed payee: ${entry.text}`;
    case "payee":
      return entry.payee;
    case "transferMatch":
      return `Transfer to ${entry.account.name}`;
    case "transferToAccount":
      return "Transfer to account";
    case "notTransfer":
      return "Not a transfer";
  }
}

// The payee field: recent and matching payees, the typed payee, and transfer targets, worked
// from the text field by keyboard. The list floats in a layer of its own and follows scrolling.
export function PayeeCombobox({
  value,
  mode,
  transfer,
  targets,
  onChange,
  onLookup,
  onCancel,
  inputRef,
  invalid,
  describedBy,
  disabled,
}: PayeeComboboxProps) {
  const listId = useId();
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState(false);
  const [highlight, setHighlight] = useState<number | null>(null);
  const [sideOpen, setSideOpen] = useState(false);
  const [sideHighlight, setSideHighlight] = useState<number | null>(null);
  const [placement, setPlacement] = useState<Placement | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const sideRef = useRef<HTMLDivElement>(null);

  const search = suggestionSearch({ text: value, typed });
  const suggestions = usePayeeSuggestions(search, open && mode !== "transferOnly");
  const sections = useMemo(
    () =>
      payeeSections({
        mode,
        text: value,
        typed,
        suggestions: suggestions.data ?? [],
        targets,
      }),
    [mode, value, typed, suggestions.data, targets],
  );
  const entries = useMemo(() => sections.flatMap((s) => s.entries), [sections]);
  const shown = open && entries.length > 0;
  const highlighted = highlight === null ? undefined : entries[highlight];

  const close = useCallback(() => {
    setOpen(false);
    setHighlight(null);
    setSideOpen(false);
    setSideHighlight(null);
  }, []);

  // The highlight must not point past a list that shrank.
  useEffect(() => {
    if (highlight !== null && highlight >= entries.length) setHighlight(null);
  }, [entries.length, highlight]);

  const place = useCallback(() => {
    const input = inputRef.current;
    if (!input || !listRef.current) return;
    const next = payeeListPlacement(input.getBoundingClientRect(), sideRef.current !== null);
    setPlacement((old) => (JSON.stringify(old) === JSON.stringify(next) ? old : next));
  }, [inputRef]);

  useLayoutEffect(() => {
    if (shown) place();
  }, [shown, place, entries, sideOpen]);

  useEffect(() => {
    if (!shown) return;
    window.addEventListener("scroll", place, true);
    window.addEventListener("resize", place);
    const outside = (event: PointerEvent) => {
      const target = event.target as Node;
      if (
        inputRef.current?.contains(target) ||
        listRef.current?.contains(target) ||
        sideRef.current?.contains(target)
      ) {
        return;
      }
      close();
    };
    document.addEventListener("pointerdown", outside, true);
    return () => {
      window.removeEventListener("scroll", place, true);
      window.removeEventListener("resize", place);
      document.removeEventListener("pointerdown", outside, true);
    };
  }, [shown, place, close, inputRef]);

  // The form redraws its fields for the new payee (a transfer's category is no select) before
  // the focus moves on, so it lands on what is there now.
  const pickText = (text: string, direction: 1 | -1) => {
    flushSync(() => {
      onChange({ text });
      setTyped(false);
      close();
    });
    onLookup(text);
    focusSibling(inputRef.current, direction);
  };

  const pickTarget = (account: { id: string; name: string }, direction: 1 | -1) => {
    flushSync(() => {
      onChange({ text: transferPayeeText(account.name), pickedAccountId: account.id });
      setTyped(false);
      close();
    });
    focusSibling(inputRef.current, direction);
  };

  const clearTransfer = () => {
    onChange({ text: "" });
    setTyped(false);
    setHighlight(null);
    setSideOpen(false);
    setSideHighlight(null);
    setOpen(true);
    inputRef.current?.focus();
  };

  const activate = (entry: PayeeEntry, viaKeyboard: boolean) => {
    switch (entry.kind) {
      case "typed":
        return pickText(entry.text, 1);
      case "payee":
        return pickText(entry.payee, 1);
      case "transferMatch":
        return pickTarget(entry.account, 1);
      case "transferToAccount":
        setSideOpen(true);
        setSideHighlight(viaKeyboard && targets.length > 0 ? 0 : null);
        return;
      case "notTransfer":
        return clearTransfer();
    }
  };

  const consume = (event: KeyboardEvent) => {
    event.preventDefault();
    event.stopPropagation();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.metaKey || event.ctrlKey || event.altKey) return;
    switch (event.key) {
      case "ArrowDown":
      case "ArrowUp": {
        event.preventDefault();
        if (!shown) {
          setOpen(true);
          return;
        }
        const down = event.key === "ArrowDown";
        if (sideOpen) {
          const last = targets.length - 1;
          const from = sideHighlight ?? (down ? -1 : last + 1);
          setSideHighlight(Math.max(0, Math.min(last, from + (down ? 1 : -1))));
          return;
        }
        const last = entries.length - 1;
        if (down) setHighlight(highlight === null || highlight >= last ? 0 : highlight + 1);
        else setHighlight(highlight === null ? last : highlight === 0 ? null : highlight - 1);
        return;
      }
      case "ArrowRight":
        if (shown && highlighted?.kind === "transferToAccount" && !sideOpen) {
          event.preventDefault();
          setSideOpen(true);
          setSideHighlight(targets.length > 0 ? 0 : null);
        }
        return;
      case "ArrowLeft":
        if (sideOpen) {
          event.preventDefault();
          setSideOpen(false);
          setSideHighlight(null);
        }
        return;
      case "Enter": {
        if (event.shiftKey || !shown) return;
        const account = sideOpen && sideHighlight !== null ? targets[sideHighlight] : undefined;
        if (account) {
          consume(event);
          pickTarget(account, 1);
        } else if (highlighted) {
          consume(event);
          activate(highlighted, true);
        }
        return;
      }
      case "Tab": {
        if (!shown) return;
        const direction = event.shiftKey ? -1 : 1;
        const account = sideOpen && sideHighlight !== null ? targets[sideHighlight] : undefined;
        if (account) {
          consume(event);
          pickTarget(account, direction);
        } else if (highlighted?.kind === "payee" || highlighted?.kind === "typed") {
          consume(event);
          pickText(highlighted.kind === "payee" ? highlighted.payee : highlighted.text, direction);
        } else if (highlighted?.kind === "transferMatch") {
          consume(event);
          pickTarget(highlighted.account, direction);
        }
        return;
      }
      case "Escape":
        consume(event);
        if (sideOpen) {
          setSideOpen(false);
          setSideHighlight(null);
        } else if (shown && highlight !== null) {
          setHighlight(null);
        } else {
          onCancel();
        }
        return;
    }
  };

  const readOnly = mode === "transferOnly";
  const showClear = mode === "flexible" && isTransferLabel(value);
  const optionId = (index: number) => `${listId}-option-${index}`;
  const sideOptionId = (index: number) => `${listId}-side-${index}`;
  const activeDescendant =
    sideOpen && sideHighlight !== null
      ? sideOptionId(sideHighlight)
      : highlight !== null && shown
        ? optionId(highlight)
        : undefined;

  let running = 0;
  const layer = shown
    ? createPortal(
        <>
          <div
            ref={listRef}
            id={listId}
            role="listbox"
            aria-label="Payees"
            {...{ [PAYEE_LIST_ATTRIBUTE]: "" }}
            style={placement?.list ?? { position: "fixed", visibility: "hidden" }}
            className="z-50 overflow-y-auto rounded-md border border-slate-700 bg-slate-900 p-1 text-sm text-slate-100 shadow-xl"
            onMouseDown={(event) => event.preventDefault()}
          >
            {sections.map((section, sectionIndex) => (
              <div key={sectionIndex} role="group" aria-label={section.heading}>
                {section.heading && (
                  <div
                    role="presentation"
                    className="px-2 pt-1.5 pb-1 text-xs font-semibold text-slate-400"
                  >
                    {section.heading}
                  </div>
                )}
                {section.entries.map((entry) => {
                  const index = running++;
                  const active = index === highlight;
                  return (
                    <div
                      key={index}
                      id={optionId(index)}
                      role="option"
                      aria-selected={active}
                      className={cn(
                        "flex cursor-pointer items-center gap-2 rounded-sm px-2 py-1.5",
                        active ? "bg-slate-800 text-slate-50" : "hover:bg-slate-800/60",
                        entry.kind === "notTransfer" && "text-amber-300",
                      )}
                      onClick={() => activate(entry, false)}
                    >
                      {entry.kind === "typed" && <Plus aria-hidden className="size-3.5" />}
                      {(entry.kind === "transferMatch" || entry.kind === "transferToAccount") && (
                        <ArrowLeftRight aria-hidden className="size-3.5 text-purple-300" />
                      )}
                      {entry.kind === "notTransfer" && <Undo2 aria-hidden className="size-3.5" />}
                      <span className="truncate">{entryText(entry)}</span>
                      {entry.kind === "transferToAccount" && (
                        <ChevronRight aria-hidden className="ml-auto size-3.5 text-slate-400" />
                      )}
                    </div>
                  );
                })}
              </div>
            ))}
          </div>
          {sideOpen && (
            <div
              ref={sideRef}
              role="listbox"
              aria-label="Transfer to account"
              {...{ [PAYEE_LIST_ATTRIBUTE]: "" }}
              style={placement?.side ?? { position: "fixed", visibility: "hidden" }}
              className="z-50 overflow-y-auto rounded-md border border-slate-700 bg-slate-900 p-1 text-sm text-slate-100 shadow-xl"
              onMouseDown={(event) => event.preventDefault()}
            >
              {targets.map((account, index) => (
                <div
                  key={account.id}
                  id={sideOptionId(index)}
                  role="option"
                  aria-selected={index === sideHighlight}
                  className={cn(
                    "cursor-pointer truncate rounded-sm px-2 py-1.5",
                    index === sideHighlight
                      ? "bg-slate-800 text-slate-50"
                      : "hover:bg-slate-800/60",
                  )}
                  onClick={() => pickTarget(account, 1)}
                >
                  {account.name}
                </div>
              ))}
            </div>
          )}
        </>,
        document.body,
      )
    : null;

  return (
    <div className="relative">
      {transfer && (
        <ArrowLeftRight
          aria-hidden
          className="pointer-events-none absolute top-1/2 left-2 size-3.5 -translate-y-1/2 text-purple-300"
        />
      )}
      <Input
        ref={inputRef}
        role="combobox"
        aria-label="Payee"
        aria-autocomplete="list"
        aria-expanded={shown}
        aria-controls={shown ? listId : undefined}
        aria-activedescendant={activeDescendant}
        aria-invalid={invalid || undefined}
        aria-describedby={describedBy}
        aria-errormessage={invalid ? describedBy : undefined}
        placeholder="Type name or select transfer below"
        maxLength={255}
        readOnly={readOnly}
        disabled={disabled}
        value={value}
        className={cn("h-8 px-2", transfer && "pl-7", showClear && "pr-7")}
        onFocus={() => setOpen(true)}
        onClick={() => setOpen(true)}
        onChange={(event) => {
          onChange({ text: event.target.value });
          setTyped(true);
          setHighlight(null);
          setSideOpen(false);
          setOpen(true);
        }}
        onBlur={(event) => {
          const to = event.relatedTarget as Node | null;
          if (listRef.current?.contains(to) || sideRef.current?.contains(to)) return;
          close();
          const trimmed = value.trim();
          if (trimmed !== value) onChange({ text: trimmed });
          if (typed && trimmed !== "" && !isTransferLabel(trimmed)) onLookup(trimmed);
        }}
        onKeyDown={onKeyDown}
      />
      {showClear && (
        <button
          type="button"
          tabIndex={-1}
          aria-label="Convert transfer to regular transaction"
          className="absolute top-1/2 right-1.5 flex size-5 -translate-y-1/2 cursor-pointer items-center justify-center rounded text-slate-400 hover:bg-slate-800 hover:text-slate-100"
          onMouseDown={(event) => event.preventDefault()}
          onClick={clearTransfer}
        >
          <X aria-hidden className="size-3.5" />
        </button>
      )}
      {layer}
    </div>
  );
}
