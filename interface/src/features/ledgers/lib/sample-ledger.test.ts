import { describe, expect, it } from "vitest";

import { sampleLedgerInput } from "@/features/ledgers/lib/sample-ledger";

describe("sample ledger name", () => {
  it.each([
    ["no ledgers", [], "Sample Budget"],
    ["only own ledgers", [{ demo: false }, { demo: false }], "Sample Budget"],
    ["one sample among others", [{ demo: false }, { demo: true }], "Sample Budget 2"],
    ["two samples", [{ demo: true }, { demo: true }], "Sample Budget 3"],
  ])("%s gives %s", (_name, ledgers, name) => {
    const input = sampleLedgerInput(ledgers);
    expect(input.name).toBe(name);
  });

  it("is a USD budget with the month-first dates and comma-dot numbers", () => {
    expect(sampleLedgerInput([])).toEqual({
      name: "Sample Budget",
      description: "Preloaded sample budget for exploring Quillmarsh.",
      currency: "USD",
      date_format: "MDY",
      number_format: "comma_dot",
    });
  });
});
