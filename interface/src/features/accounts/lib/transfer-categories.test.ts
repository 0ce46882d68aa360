import { describe, expect, it } from "vitest";

import {
  defaultGroupId,
  eligibleGroups,
  filterCategories,
  findCategoryByName,
  findCategoryLabel,
  normalizeName,
  suggestedCategoryName,
} from "@/features/accounts/lib/transfer-categories";
import type { CategoryGroupWithCategories } from "@/services/data-service";

function g(
  id: string,
  name: string,
  categories: string[],
  flags: Partial<CategoryGroupWithCategories> = {},
): CategoryGroupWithCategories {
  return {
    id,
    ledger_id: "l",
    name,
    sort_order: 1,
    is_hidden: false,
    is_system_category_group: false,
    created_at: "",
    updated_at: "",
    ...flags,
    categories: categories.map((c, i) => ({
      id: `${id}-${i}`,
      ledger_id: "l",
      group_id: id,
      name: c,
      sort_order: i,
      is_hidden: false,
      is_system_category: false,
      system_key: null,
      created_at: "",
      updated_at: "",
    })),
  };
}

describe("names", () => {
  it.each([
    ["  Debt \t  Payments ", "debt payments"],
    ["CAR\npayment", "car payment"],
    ["", ""],
  ])("normalises %j to %j", (name, normalised) => {
    expect(normalizeName(name)).toBe(normalised);
  });

  it.each([
    ["loan", "Car Loan", "Car Loan Payment"],
    ["loan", "   ", "Loan Payment"],
    ["tracking", " Brokerage ", "Brokerage Contributions"],
    ["tracking", "", "Tracking Contributions"],
  ] as const)("suggests for a %s account named %j: %s", (type, name, suggestion) => {
    expect(suggestedCategoryName(type, name)).toBe(suggestion);
  });
});

describe("defaultGroupId", () => {
  const spending = g("g1", "Everyday Spending", []);
  it.each([
    ["loan", [spending, g("g4", "debt  payments", [])], "g4"],
    ["tracking", [spending, g("g5", " INVESTMENTS", [])], "g5"],
    ["loan", [spending, g("g5", "Investments", [])], "g1"],
    ["tracking", [], null],
  ] as const)("for a %s account among %j picks %s", (type, groups, id) => {
    expect(defaultGroupId(groups, type)).toBe(id);
  });
});

describe("eligible categories", () => {
  it("drops hidden and system groups and categories", () => {
    const groups = [
      g("g1", "Bills", ["Rent", "Old"]),
      g("g2", "Hidden", ["Secret"], { is_hidden: true }),
      g("g3", "Account Activity", ["Transfer"], { is_system_category_group: true }),
    ];
    groups[0]!.categories[1]!.is_hidden = true;
    groups[0]!.categories.push({
      ...groups[0]!.categories[0]!,
      id: "sys",
      is_system_category: true,
    });

    expect(eligibleGroups(groups).map((x) => [x.name, x.categories.map((c) => c.name)])).toEqual([
      ["Bills", ["Rent"]],
    ]);
  });

  it("finds a category of the group by normalised name only", () => {
    const group = g("g4", "Debt Payments", ["Car  payment", "Boat"]);
    expect(findCategoryByName(group, " car PAYMENT ")?.id).toBe("g4-0");
    expect(findCategoryByName(group, "car payments")).toBeUndefined();
  });

  it.each([
    ["", ["Groceries", "Car Payment"]],
    ["  PAYMENTS car", ["Car Payment"]],
    ["spending", ["Groceries"]],
    ["car spending", []],
  ])("search %j finds %j", (search, names) => {
    const groups = [g("g1", "Spending", ["Groceries"]), g("g4", "Debt Payments", ["Car Payment"])];
    expect(
      filterCategories(groups, search).flatMap((x) => x.categories.map((c) => c.name)),
    ).toEqual(names);
  });

  it("labels a category as group / name, and nothing for an unknown id", () => {
    const groups = [g("g4", "Debt Payments", ["Car Payment"])];
    expect(findCategoryLabel(groups, "g4-0")).toBe("Debt Payments / Car Payment");
    expect(findCategoryLabel(groups, "gone")).toBeUndefined();
    expect(findCategoryLabel(groups, null)).toBeUndefined();
  });
});
