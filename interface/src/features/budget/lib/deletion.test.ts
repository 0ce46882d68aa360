import { describe, expect, it } from "vitest";

import {
  categoryDeletionLine,
  categoryTargets,
  groupCountText,
  groupDeletionFacts,
  groupDeletionLine,
  groupTargets,
} from "@/features/budget/lib/deletion";
import type { CategoryGroupDeletionInfo } from "@/types/api";

import { category, group } from "@/features/budget/lib/test-fixtures";

const groups = [
  group("sys", "Account Activity", 0, [category("inflow", "sys", "Inflow", 1)], {
    is_system_category_group: true,
  }),
  group("food", "Food", 1, [
    category("groceries", "food", "Groceries", 1),
    category("dining", "food", "Dining", 2),
    category("old", "food", "Old", 3, { is_hidden: true }),
    category("fees", "food", "Fees", 4, { is_system_category: true }),
  ]),
  group("attic", "Attic", 2, [category("boxes", "attic", "Boxes", 1)], { is_hidden: true }),
  group("empty", "Empty", 3, []),
];

describe("deletion targets", () => {
  it("offers only visible user categories of visible user groups, never the deleted one", () => {
    expect(
      categoryTargets(groups, "groceries").map((g) => [g.name, g.categories.map((c) => c.name)]),
    ).toEqual([["Food", ["Dining"]]]);
  });

  it("offers no group at all when nothing else is left", () => {
    const lone = [group("food", "Food", 1, [category("groceries", "food", "Groceries", 1)])];
    expect(categoryTargets(lone, "groceries")).toEqual([]);
  });

  it("offers the visible user groups other than the deleted one", () => {
    expect(groupTargets(groups, "food").map((g) => g.id)).toEqual(["empty"]);
  });
});

const info = (over: Partial<CategoryGroupDeletionInfo>): CategoryGroupDeletionInfo => ({
  can_delete: true,
  category_count: 0,
  hidden_category_count: 0,
  visible_category_count: 0,
  total_transaction_count: 0,
  ...over,
});

describe("group deletion facts", () => {
  it.each([
    ["only visible", { category_count: 3, visible_category_count: 3 }, "comma_dot", "3", false],
    ["only hidden", { category_count: 2, hidden_category_count: 2 }, "comma_dot", "2 hidden", true],
    [
      "mixed",
      { category_count: 1500, hidden_category_count: 1, visible_category_count: 1499 },
      "comma_dot",
      "1,500 (1 hidden)",
      false,
    ],
    [
      "many hidden, in a 10.000,00 ledger",
      { category_count: 2500, hidden_category_count: 1200, visible_category_count: 1300 },
      "dot_comma",
      "2.500 (1.200 hidden)",
      false,
    ],
  ])("counts %s categories", (_case, over, numberFormat, text, onlyHidden) => {
    const facts = groupDeletionFacts(info(over));
    expect(groupCountText(facts, numberFormat)).toBe(text);
    expect(facts.onlyHidden).toBe(onlyHidden);
  });

  it("derives the visible count when the core leaves it out", () => {
    const partial = {
      ...info({ category_count: 2, hidden_category_count: 2 }),
    } as Partial<CategoryGroupDeletionInfo>;
    delete partial.visible_category_count;
    expect(groupDeletionFacts(partial as CategoryGroupDeletionInfo).onlyHidden).toBe(true);
  });

  it.each([
    [undefined, "Checking group contents before deletion."],
    [info({ can_delete: false, category_count: 2 }), "This group cannot be deleted."],
    [
      info({ category_count: 2, hidden_category_count: 2 }),
      "This group only contains hidden categories. Choose a group to move them to before deletion.",
    ],
    [
      info({ category_count: 1, visible_category_count: 1 }),
      "Choose a group to move the categories to before deletion.",
    ],
    [info({}), "This group has no categories, so it can be deleted directly."],
  ])("explains the group's case", (facts, line) => {
    expect(groupDeletionLine(facts)).toBe(line);
  });
});

describe("category deletion line", () => {
  const base = {
    can_delete: true,
    transaction_count: 0,
    budget_assignment_count: 0,
    recurring_rule_count: 0,
    has_data_to_move: false,
  };
  it.each([
    [undefined, /^Choose a category to move/],
    [{ ...base, can_delete: false }, /^This category cannot be deleted\.$/],
    [{ ...base, has_data_to_move: true }, /^Choose a category to move/],
    [base, /^This category has no transactions/],
  ])("explains the category's case", (facts, line) => {
    expect(categoryDeletionLine(facts)).toMatch(line);
  });
});
