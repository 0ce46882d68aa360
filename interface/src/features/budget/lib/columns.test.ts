import { describe, expect, it } from "vitest";

import {
  budgetColumns,
  columnWidths,
  fitColumns,
  gridTemplate,
  isNarrow,
  narrowColumns,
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

describe("drawing the columns narrower than their minimums", () => {
  const drawn = (monthCount: number, visible: number) => {
    const specs = budgetColumns(monthCount);
    const widths = round(
      narrowColumns(specs, fitColumns(specs, columnWidths(specs, {}), visible), visible),
    );
    return { widths, narrow: isNarrow(specs, round(widths)) };
  };

  // Three months at their minimums need 860 px; below that all four columns shrink evenly, down
  // to 112 px for the category column and 136 px for a month.
  it.each([
    ["room for the minimums", 3, 860, [200, 220, 220, 220], false],
    ["the smallest window, sidebar collapsed", 3, 780, [180, 200, 200, 200], true],
    ["1024 px, sidebar open", 3, 680, [155, 175, 175, 175], true],
    ["900 px, sidebar open", 3, 556, [124, 144, 144, 144], true],
    ["at the floors, then scrolling", 3, 400, [112, 136, 136, 136], true],
    ["one month with room", 1, 556, [278, 278], false],
    ["one month below its minimum", 1, 380, [180, 200], true],
    ["a view not measured yet", 3, 0, [320, 320, 320, 320], false],
  ])("%s", (_name, months, visible, widths, narrow) => {
    expect(drawn(months, visible)).toEqual({ widths, narrow });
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
