import { describe, expect, it } from "vitest";

import { previewLine, readIntervalCount } from "@/lib/register/recurrence";

describe("the recurrence panel's fields", () => {
  it.each([
    ["12", 12],
    ["999", 999],
    ["1000", null],
    ["0", 1],
    ["", 1],
    ["x", 1],
  ])("reads the count %j as %j", (text, count) => {
    expect(readIntervalCount(text)).toBe(count);
  });

  it("lists the dates after the start in the ledger's format", () => {
    const dates = ["2025-01-31", "2025-02-28", "2025-03-31"];
    expect(previewLine({ dates, loading: false, failed: false }, "DMY")).toBe(
      "Next: 28/02/2025 · 31/03/2025",
    );
    expect(previewLine({ loading: true, failed: false }, "MDY")).toBe("Calculating next dates…");
    expect(previewLine({ loading: false, failed: true }, "MDY")).toBe(
      "Next dates are unavailable.",
    );
  });
});
