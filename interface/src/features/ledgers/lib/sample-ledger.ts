import type { CreateLedgerInput, LedgerDto } from "@/types/api";

// Numbered after the samples already there, so deleting every sample starts the count again.
export function sampleLedgerInput(ledgers: readonly Pick<LedgerDto, "demo">[]): CreateLedgerInput {
  const n = ledgers.filter((ledger) => ledger.demo).length + 1;
  return {
    name: n === 1 ? "Sample Budget" : `Sample Budget ${n}`,
    description: "Preloaded sample budget for exploring Quillmarsh.",
    currency: "USD",
    date_format: "MDY",
    number_format: "comma_dot",
  };
}
