import { act, cleanup, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { CategoryCell } from "@/features/budget/components/budget-cell";
import { renderInLedger, stubLayoutApis } from "@/features/budget/components/test-harness";

beforeEach(stubLayoutApis);
afterEach(cleanup);

function renderCell(budgeted: number, display = {}) {
  // A write that is still on its way: the cell shows what was typed meanwhile.
  const write = vi.fn(() => new Promise<never>(() => {}));
  renderInLedger(
    <CategoryCell
      categoryId="rent"
      categoryName="Rent"
      monthLabel="JAN 2025"
      value={{ budgeted, activity: 0, available: budgeted, year: 2025, month: 1 }}
      updating={false}
      write={write}
      markUpdating={() => () => {}}
    />,
    { display },
  );
  return write;
}

async function openEditor(user: ReturnType<typeof userEvent.setup>) {
  await user.click(screen.getByRole("button", { name: /^Budgeted for Rent, JAN 2025/ }));
  return screen.getByRole("textbox", { name: "Budgeted for Rent, JAN 2025" });
}

describe("editing a budgeted amount in place", () => {
  it("writes a typed amount on Enter and shows it at once", async () => {
    const user = userEvent.setup();
    const write = renderCell(100);
    const field = await openEditor(user);
    expect(field).toHaveProperty("value", "100");
    await user.clear(field);
    await user.type(field, "150{Enter}");
    expect(write).toHaveBeenCalledWith("rent", 2025, 1, 150);
    expect(screen.getByRole("button", { name: /^Budgeted for Rent/ }).textContent).toBe("150.00");
  });

  it.each([
    ["leaving an untouched field on zero", 0, (u: ReturnType<typeof userEvent.setup>) => u.tab()],
    [
      "leaving an untouched field on a negative amount",
      -20,
      (u: ReturnType<typeof userEvent.setup>) => u.tab(),
    ],
    [
      "Escape after typing",
      100,
      (u: ReturnType<typeof userEvent.setup>) => u.keyboard("5{Escape}"),
    ],
    [
      "Enter on the same amount",
      100,
      (u: ReturnType<typeof userEvent.setup>) => u.keyboard("{End}{Backspace}0{Enter}"),
    ],
  ])("writes nothing for %s", async (_case, budgeted, act) => {
    const user = userEvent.setup();
    const write = renderCell(budgeted);
    const field = await openEditor(user);
    if (budgeted <= 0) expect(field).toHaveProperty("value", "");
    await act(user);
    expect(write).not.toHaveBeenCalled();
    expect(screen.queryByRole("textbox")).toBeNull();
  });

  it("opens a stored amount of a three-decimal currency with every decimal and keeps it", async () => {
    const user = userEvent.setup();
    const write = renderCell(1.234, { minorUnit: 3 });
    const field = await openEditor(user);
    expect(field).toHaveProperty("value", "1.234");
    await user.keyboard("{Enter}");
    expect(write).not.toHaveBeenCalled();
    await openEditor(user);
    await user.keyboard("{End}{Backspace}9{Enter}");
    expect(write).toHaveBeenCalledWith("rent", 2025, 1, 1.239);
  });

  it("opens with its amount selected, so typing replaces it and the caret keys move inside", async () => {
    const user = userEvent.setup();
    const write = renderCell(50);
    await openEditor(user);
    await user.keyboard("75{Enter}");
    expect(write).toHaveBeenLastCalledWith("rent", 2025, 1, 75);

    await openEditor(user);
    await user.keyboard("{ArrowRight}0{Enter}");
    expect(write).toHaveBeenLastCalledWith("rent", 2025, 1, 750);
  });

  it("writes zero for an emptied field", async () => {
    const user = userEvent.setup();
    const write = renderCell(100);
    await user.clear(await openEditor(user));
    await user.keyboard("{Enter}");
    expect(write).toHaveBeenCalledWith("rent", 2025, 1, 0);
  });

  it.each([
    [
      "a euro ledger written 1.234,56",
      { numberFormat: "dot_comma" },
      "1234,5",
      "1.234,5",
      1234.5,
      "1.234,50",
    ],
    ["a yen ledger without decimals", { minorUnit: 0 }, "12.5", "125", 125, "125"],
    ["a dinar ledger with three decimals", { minorUnit: 3 }, "1.2345", "1.234", 1.234, "1.234"],
  ])("reads and keeps the amount of %s", async (_case, display, typed, shown, written, after) => {
    const user = userEvent.setup();
    const write = renderCell(0, display);
    const field = await openEditor(user);
    await user.type(field, typed);
    expect(field).toHaveProperty("value", shown);
    await act(() => user.keyboard("{Enter}"));
    expect(write).toHaveBeenCalledWith("rent", 2025, 1, written);
    expect(screen.getByRole("button", { name: /^Budgeted for Rent/ }).textContent).toBe(after);
  });
});
