import { cleanup, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { HiddenCategoriesDialog } from "@/features/budget/components/hidden-categories-dialog";
import {
  callsOf,
  installBridge,
  renderInLedger,
  stubLayoutApis,
} from "@/features/budget/components/test-harness";
import { category, group } from "@/features/budget/lib/test-fixtures";

beforeEach(stubLayoutApis);
afterEach(cleanup);

const groups = [
  group("bills", "Bills", 1, [
    category("rent", "bills", "Rent", 1),
    category("gym", "bills", "Old Gym", 2, { is_hidden: true }),
  ]),
  group(
    "attic",
    "Attic",
    2,
    [category("boxes", "attic", "Boxes", 1), category("lamps", "attic", "Lamps", 2)],
    { is_hidden: true },
  ),
];

function renderDialog() {
  const invoke = installBridge({
    category_visibility_bulk: () => 3,
    category_group_list: () => [],
  });
  const onOpenChange = vi.fn();
  renderInLedger(<HiddenCategoriesDialog open onOpenChange={onOpenChange} groups={groups} />);
  return { invoke, onOpenChange };
}

describe("the hidden-categories dialog", () => {
  it("shows every hidden group and category again in one call", async () => {
    const user = userEvent.setup();
    const { invoke, onOpenChange } = renderDialog();
    expect(screen.getByText("2 categories")).toBeTruthy();
    expect(screen.getByText("from Bills")).toBeTruthy();

    await user.click(screen.getByRole("button", { name: "Select All" }));
    await user.click(screen.getByRole("button", { name: "Show Selected" }));
    expect(screen.getByText("4 unsaved changes")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Show Selected" })).toBeNull();
    await user.click(screen.getByRole("button", { name: "Save Changes" }));

    expect(callsOf(invoke, "category_visibility_bulk")).toEqual([
      {
        changes: [
          { id: "attic", type: "category_group", is_hidden: false },
          { id: "boxes", type: "category", is_hidden: false },
          { id: "lamps", type: "category", is_hidden: false },
          { id: "gym", type: "category", is_hidden: false },
        ],
      },
    ]);
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  it("keeps a switch flipped twice as one change that sends the stored value again", async () => {
    const user = userEvent.setup();
    const { invoke } = renderDialog();
    const toggle = screen.getByRole("switch", { name: "Toggle visibility for Old Gym" });
    await user.click(toggle);
    expect(screen.getAllByText("Visible").length).toBeGreaterThan(0);
    await user.click(toggle);
    expect(screen.getByText("1 unsaved changes")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Save Changes" }));
    expect(callsOf(invoke, "category_visibility_bulk")).toEqual([
      { changes: [{ id: "gym", type: "category", is_hidden: true }] },
    ]);
  });

  it("closes without a call when nothing changed", async () => {
    const user = userEvent.setup();
    const { invoke, onOpenChange } = renderDialog();
    await user.click(screen.getByRole("button", { name: "Save Changes" }));
    expect(callsOf(invoke, "category_visibility_bulk")).toEqual([]);
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });
});
