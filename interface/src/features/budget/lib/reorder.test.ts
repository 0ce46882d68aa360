import { describe, expect, it } from "vitest";

import { dropAction, dropSideFor, keyboardTarget, pickRows } from "@/features/budget/lib/reorder";
import { buildRows } from "@/features/budget/lib/rows";

import { category, group } from "@/features/budget/lib/test-fixtures";

const system = group("sys", "Account Activity", 0, [], { is_system_category_group: true });
const food = group("food", "Food", 1, [
  category("groceries", "food", "Groceries", 1),
  category("dining", "food", "Dining", 2),
  category("snacks", "food", "Snacks", 3),
]);
const bills = group("bills", "Bills", 2, [category("rent", "bills", "Rent", 1)]);
const attic = group("attic", "Attic", 3, [], { is_hidden: true });
const savings = group("savings", "Savings", 4, [category("fund", "savings", "Fund", 1)]);
const all = [system, food, bills, attic, savings];
const rows = buildRows(all, [], true);
const at = (id: string) => rows.findIndex((r) => r.id === id);

function drop(from: string, onto: string, side: "top" | "bottom") {
  const pick = pickRows(rows, at(from))!;
  return dropAction(rows, all, pick, { index: at(onto), side });
}

describe("picking rows", () => {
  it("takes a group with its categories, a category alone, and never the hidden row", () => {
    expect(pickRows(rows, at("group-food"))!.all).toEqual([
      at("group-food"),
      at("category-groceries"),
      at("category-dining"),
      at("category-snacks"),
    ]);
    expect(pickRows(rows, at("category-dining"))!.all).toEqual([at("category-dining")]);
    expect(pickRows(rows, at("group-hidden-categories"))).toBeNull();
  });
});

describe("dropping", () => {
  it("puts a group before the group it lands on the upper half of, numbered by position among all groups", () => {
    // System and hidden groups take a position; the system group is not sent.
    expect(drop("group-savings", "group-bills", "top")).toEqual({
      kind: "groups",
      updates: [
        { id: "food", sort_order: 2000 },
        { id: "savings", sort_order: 3000 },
        { id: "bills", sort_order: 4000 },
        { id: "attic", sort_order: 5000 },
      ],
    });
  });

  it("leaves the group order as it is on the hidden-categories row", () => {
    const action = drop("group-food", "group-hidden-categories", "top");
    expect(action?.kind === "groups" && action.updates.map((u) => u.id)).toEqual([
      "food",
      "bills",
      "attic",
      "savings",
    ]);
  });

  it("reorders a category among its group's shown categories", () => {
    expect(drop("category-snacks", "category-groceries", "top")).toEqual({
      kind: "reorder",
      groupId: "food",
      categoryIds: ["snacks", "groceries", "dining"],
    });
    expect(drop("category-groceries", "category-snacks", "bottom")).toMatchObject({
      categoryIds: ["dining", "snacks", "groceries"],
    });
  });

  it("moves a category onto another group's row as that group's first category", () => {
    expect(drop("category-dining", "group-bills", "top")).toEqual({
      kind: "move",
      categoryId: "dining",
      sourceGroupId: "food",
      sourceRest: ["groceries", "snacks"],
      targetGroupId: "bills",
      targetOrder: ["dining", "rent"],
    });
  });

  it("moves a category beside a category of another group", () => {
    expect(drop("category-rent", "category-dining", "bottom")).toMatchObject({
      kind: "move",
      sourceRest: [],
      targetGroupId: "food",
      targetOrder: ["groceries", "dining", "rent", "snacks"],
    });
  });

  it.each([
    ["a group on a category", "group-bills", "category-rent"],
    ["a row on itself", "category-rent", "category-rent"],
    ["a category on its own group's row", "category-dining", "group-food"],
    ["a category on the hidden-categories row", "category-rent", "group-hidden-categories"],
  ])("does nothing for %s", (_case, from, onto) => {
    expect(drop(from, onto, "top")).toBeNull();
  });

  it("shows a category over a group row below it", () => {
    const pick = pickRows(rows, at("category-rent"))!;
    expect(dropSideFor(rows, pick, at("group-food"), "top")).toBe("bottom");
    expect(dropSideFor(rows, pick, at("category-dining"), "top")).toBe("top");
  });
});

describe("moving by keyboard", () => {
  const step = (id: string, direction: "up" | "down") => {
    const target = keyboardTarget(rows, at(id), direction);
    return target && dropAction(rows, all, pickRows(rows, at(id))!, target);
  };

  it.each([
    ["a category past its neighbour", "category-dining", "up", ["dining", "groceries", "snacks"]],
    ["a category past its neighbour", "category-dining", "down", ["groceries", "snacks", "dining"]],
  ] as const)("moves %s (%s %s)", (_case, id, direction, order) => {
    expect(step(id, direction)).toEqual({ kind: "reorder", groupId: "food", categoryIds: order });
  });

  it("moves a category from the edge of its group into the next group, first going down and last going up", () => {
    expect(step("category-snacks", "down")).toMatchObject({
      kind: "move",
      targetGroupId: "bills",
      targetOrder: ["snacks", "rent"],
    });
    expect(step("category-rent", "up")).toMatchObject({
      kind: "move",
      targetGroupId: "food",
      targetOrder: ["groceries", "dining", "snacks", "rent"],
    });
  });

  it("moves a group past the neighbouring group and stops at the ends", () => {
    const up = step("group-bills", "up");
    expect(up?.kind).toBe("groups");
    const order = (up as { updates: { id: string; sort_order: number }[] }).updates
      .sort((a, b) => a.sort_order - b.sort_order)
      .map((u) => u.id);
    expect(order.indexOf("bills")).toBeLessThan(order.indexOf("food"));
    expect(step("group-food", "up")).toBeNull();
    expect(step("category-groceries", "up")).toBeNull();
    expect(step("category-fund", "down")).toBeNull();
  });
});
