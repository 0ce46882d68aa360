import { describe, expect, it } from "vitest";

import {
  budgetColumns,
  fitColumns,
  gridTemplate,
  resizeBoundary,
  resizeLabel,
  toSizing,
} from "@/features/budget/lib/columns";

const round = (widths: number[]) => widths.map((w) => Math.round(w));

describe("fitting columns to the visible width", () => {
  it("widens a lone month column without limit, the category column up to 520", () => {
    const specs = budgetColumns(1);
    expect(round(fitColumns(specs, [320, 320], 2000))).toEqual([520, 1480]);
  });

  it("stops three month columns at 420 and the category column at 520", () => {
    const specs = budgetColumns(3);
    expect(round(fitColumns(specs, [320, 320, 320, 320], 3000))).toEqual([520, 420, 420, 420]);
  });

  it("shrinks evenly, then leaves the columns at their minimums when there is not room", () => {
    const specs = budgetColumns(3);
    expect(round(fitColumns(specs, [320, 320, 320, 320], 944))).toEqual([236, 236, 236, 236]);
    expect(round(fitColumns(specs, [320, 320, 320, 320], 500))).toEqual([200, 220, 220, 220]);
  });

  it("spreads what one column cannot take over the others", () => {
    const specs = budgetColumns(3);
    // The category column is already at its minimum; the month columns give the rest.
    expect(round(fitColumns(specs, [200, 400, 400, 400], 1000))).toEqual([200, 267, 267, 267]);
  });
});

describe("resizing one boundary", () => {
  const specs = budgetColumns(3);

  it("moves only the two neighbours and keeps their sum", () => {
    expect(resizeBoundary(specs, [300, 300, 300, 300], 0, 50)).toEqual([350, 250, 300, 300]);
  });

  it("stops where either neighbour reaches a limit", () => {
    expect(resizeBoundary(specs, [300, 300, 300, 300], 0, 200)).toEqual([380, 220, 300, 300]);
    expect(resizeBoundary(specs, [300, 300, 300, 300], 1, -200)).toEqual([300, 220, 380, 300]);
    expect(resizeBoundary(specs, [500, 300, 300, 300], 0, 100)).toEqual([520, 280, 300, 300]);
  });
});

describe("column texts", () => {
  it("labels separators by column and writes the template in pixels", () => {
    expect(resizeLabel("category")).toBe("Resize category column");
    expect(resizeLabel("month-3m-0", "JAN 2025")).toBe("Resize JAN 2025 column");
    expect(gridTemplate([320, 236.333])).toBe("320px 236.33px");
  });

  it("holds only the widths that differ from the defaults", () => {
    expect(toSizing(budgetColumns(1), [320, 400])).toEqual({ "month-1m-0": 400 });
  });
});
