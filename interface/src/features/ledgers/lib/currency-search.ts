import type { CurrencyDto } from "@/types/api";

export function currencyTitle(currency: Pick<CurrencyDto, "code" | "name">): string {
  return `${currency.code} - ${currency.name}`;
}

// Units of account such as XBA have no symbol; an empty "()" would read as a fault.
export function currencyEntryText(currency: CurrencyDto): string {
  const title = currencyTitle(currency);
  return currency.symbol.trim() === "" ? title : `${title} (${currency.symbol})`;
}

// What the picker's button reads: the chosen entry, or the bare code while the list that names
// it is still on its way.
export function currencyButtonText(
  code: string | null | undefined,
  currencies: readonly CurrencyDto[] | undefined,
): string {
  if (!code) return "Select currency...";
  const entry = currencies?.find((c) => c.code === code);
  return entry ? currencyTitle(entry) : `${code} - loading...`;
}

// A plain "contains" on code or name, not a fuzzy score: typing "eur" must not bring up every
// currency whose letters happen to appear in that order.
export function filterCurrencies(
  currencies: readonly CurrencyDto[],
  search: string,
): CurrencyDto[] {
  const needle = search.toLowerCase();
  return currencies.filter(
    (c) => c.code.toLowerCase().includes(needle) || c.name.toLowerCase().includes(needle),
  );
}
