import { Check, ChevronsUpDown } from "lucide-react";
import { useState } from "react";

import { Button } from "@/components/ui/button";
import {
  Command,
  CommandEmpty,
  CommandGroup,
  CommandInput,
  CommandItem,
  CommandList,
} from "@/components/ui/command";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { Spinner } from "@/components/ui/spinner";
import { useCurrencies } from "@/features/ledgers/api/use-currencies";
import {
  currencyButtonText,
  currencyEntryText,
  filterCurrencies,
} from "@/features/ledgers/lib/currency-search";
import { messageAwareErrorText } from "@/lib/errors";
import { cn } from "@/lib/utils";

export interface CurrencyPickerProps {
  /** Given to the button, so a form label can name it. */
  id?: string;
  value: string;
  onChange: (code: string) => void;
  disabled?: boolean;
}

export function CurrencyPicker({ id, value, onChange, disabled }: CurrencyPickerProps) {
  const { currencies, isLoading, error, refetch } = useCurrencies();
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");

  const setOpenAndForget = (next: boolean) => {
    setOpen(next);
    if (!next) setSearch("");
  };
  const shown = currencies ? filterCurrencies(currencies, search) : [];

  return (
    // Modal, so that the list scrolls by wheel inside a dialog, whose scroll lock would
    // otherwise swallow it.
    <Popover open={open} onOpenChange={setOpenAndForget} modal>
      <PopoverTrigger asChild>
        <Button
          id={id}
          type="button"
          variant="outline"
          role="combobox"
          aria-expanded={open}
          disabled={disabled}
          className="w-full justify-between bg-slate-900 px-3 font-normal text-slate-100"
        >
          <span className="truncate">{currencyButtonText(value, currencies)}</span>
          <ChevronsUpDown aria-hidden="true" className="text-slate-400" />
        </Button>
      </PopoverTrigger>
      <PopoverContent align="start" className="w-(--radix-popover-trigger-width) p-0">
        <Command shouldFilter={false} label="Search currency">
          <CommandInput placeholder="Search currency..." value={search} onValueChange={setSearch} />
          <CommandList>
            {isLoading ? (
              <div className="flex items-center justify-center gap-2 py-6 text-sm text-slate-400">
                <Spinner size="sm" />
                Loading currencies...
              </div>
            ) : error ? (
              <div role="alert" className="grid justify-items-center gap-2 px-3 py-4 text-sm">
                <p className="text-center text-red-300">
                  {messageAwareErrorText(error, "Currencies could not be loaded.")}
                </p>
                <Button type="button" size="sm" variant="outline" onClick={() => void refetch()}>
                  Try Again
                </Button>
              </div>
            ) : (
              <>
                <CommandEmpty>No currency found.</CommandEmpty>
                <CommandGroup>
                  {shown.map((currency) => (
                    <CommandItem
                      key={currency.code}
                      value={currency.code}
                      onSelect={() => {
                        onChange(currency.code);
                        setOpenAndForget(false);
                      }}
                    >
                      <span className="truncate">{currencyEntryText(currency)}</span>
                      <Check
                        aria-hidden="true"
                        className={cn(
                          "ml-auto text-purple-400",
                          currency.code === value ? "opacity-100" : "opacity-0",
                        )}
                      />
                    </CommandItem>
                  ))}
                </CommandGroup>
              </>
            )}
          </CommandList>
        </Command>
      </PopoverContent>
    </Popover>
  );
}
