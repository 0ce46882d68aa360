import { cleanup, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  DeleteCategoryDialog,
  DeleteGroupDialog,
} from "@/features/budget/components/delete-dialogs";
import {
  callsOf,
  installBridge,
  renderInLedger,
  stubLayoutApis,
} from "@/features/budget/components/test-harness";
import { category, group } from "@/features/budget/lib/test-fixtures";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn() } }));

beforeEach(stubLayoutApis);
afterEach(cleanup);

const withData = {
  can_delete: true,
  transaction_count: 1234,
  budget_assignment_count: 2,
  recurring_rule_count: 0,
  has_data_to_move: true,
};

describe("deleting a category with data", () => {
  it("moves it into a chosen visible user category", async () => {
    const user = userEvent.setup();
    const groups = [
      group("food", "Food", 1, [
        category("groceries", "food", "Groceries", 1),
        category("dining", "food", "Dining", 2),
        category("old", "food", "Old", 3, { is_hidden: true }),
      ]),
      group("attic", "Attic", 2, [category("boxes", "attic", "Boxes", 1)], { is_hidden: true }),
    ];
    const invoke = installBridge({
      category_deletion_info: () => withData,
      category_delete: () => null,
      category_group_list: () => [],
    });
    const onClose = vi.fn();
    renderInLedger(
      <DeleteCategoryDialog
        subject={{ id: "groceries", name: "Groceries" }}
        groups={groups}
        onClose={onClose}
      />,
    );
    await screen.findByText("1,234");
    const remove = screen.getByRole("button", { name: "Delete" });
    expect(remove).toHaveProperty("disabled", true);

    await user.click(screen.getByRole("combobox"));
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["Dining"]);
    await user.click(screen.getByRole("option", { name: "Dining" }));
    await user.click(remove);
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(callsOf(invoke, "category_delete")).toEqual([
      { id: "groceries", reassignToCategoryId: "dining" },
    ]);
  });

  it("asks for another category first when there is no target", async () => {
    installBridge({ category_deletion_info: () => withData });
    const groups = [group("food", "Food", 1, [category("groceries", "food", "Groceries", 1)])];
    renderInLedger(
      <DeleteCategoryDialog
        subject={{ id: "groceries", name: "Groceries" }}
        groups={groups}
        onClose={() => {}}
      />,
    );
    await screen.findByText("Create or unhide another category before deleting this one.");
    expect(screen.queryByRole("combobox")).toBeNull();
    expect(screen.getByRole("button", { name: "Delete" })).toHaveProperty("disabled", true);
  });
});

describe("deleting a group of hidden categories", () => {
  it("counts them as hidden and moves them into the chosen group", async () => {
    const user = userEvent.setup();
    const invoke = installBridge({
      category_group_deletion_info: () => ({
        can_delete: true,
        category_count: 2,
        hidden_category_count: 2,
        visible_category_count: 0,
        total_transaction_count: 5,
      }),
      category_group_delete: () => null,
      category_group_list: () => [],
    });
    const groups = [group("attic", "Attic", 1, []), group("bills", "Bills", 2, [])];
    const onClose = vi.fn();
    renderInLedger(
      <DeleteGroupDialog
        subject={{ id: "attic", name: "Attic" }}
        groups={groups}
        onClose={onClose}
      />,
    );
    await screen.findByText("2 hidden");
    screen.getByText(
      "This group only contains hidden categories. Choose a group to move them to before deletion.",
    );
    await user.click(screen.getByRole("combobox"));
    await user.click(screen.getByRole("option", { name: "Bills" }));
    await user.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() =>
      expect(callsOf(invoke, "category_group_delete")).toEqual([
        { id: "attic", reassignToGroupId: "bills" },
      ]),
    );
    // The dialog closes once the reads the deletion made stale are back; the test ends after it.
    await waitFor(() => expect(onClose).toHaveBeenCalled());
  });
});
