import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";

import { MonthNavigator } from "@/components/month-navigator";

afterEach(cleanup);

describe("MonthNavigator", () => {
  it("steps across year ends and names both years of a three-month window", async () => {
    const onChange = vi.fn();
    render(<MonthNavigator year={2024} month={12} monthView={3} onChange={onChange} />);
    expect(screen.getByRole("button", { name: "Nov 2024 - Jan 2025" })).toBeDefined();
    await userEvent.click(screen.getByRole("button", { name: "Next month" }));
    await userEvent.click(screen.getByRole("button", { name: "Previous month" }));
    expect(onChange.mock.calls).toEqual([
      [2025, 1],
      [2024, 11],
    ]);
  });

  it("offers the two views and hides them on request", async () => {
    const onViewChange = vi.fn();
    const { rerender } = render(
      <MonthNavigator
        year={2024}
        month={5}
        monthView={1}
        onChange={vi.fn()}
        onViewChange={onViewChange}
      />,
    );
    expect(screen.getByRole("button", { name: "May 2024" })).toBeDefined();
    await userEvent.click(screen.getByRole("tab", { name: "3 Months" }));
    expect(onViewChange).toHaveBeenCalledWith(3);
    rerender(
      <MonthNavigator
        year={2024}
        month={5}
        monthView={1}
        onChange={vi.fn()}
        showViewSelector={false}
      />,
    );
    expect(screen.queryByRole("tab", { name: "3 Months" })).toBeNull();
  });

  it("reports the grid's year and month, the grid stepping only its own year", async () => {
    const onChange = vi.fn();
    render(<MonthNavigator year={2024} month={5} monthView={1} onChange={onChange} />);
    await userEvent.click(screen.getByRole("button", { name: "May 2024" }));
    expect(screen.getByRole("button", { name: "May 2024", pressed: true })).toBeDefined();
    await userEvent.click(screen.getByRole("button", { name: "Previous year" }));
    await userEvent.click(screen.getByRole("button", { name: "Feb 2023" }));
    await vi.waitFor(() => expect(onChange).toHaveBeenCalledWith(2023, 2));
    expect(onChange).toHaveBeenCalledTimes(1);
  });
});
