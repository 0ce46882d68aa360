import { describe, expect, it } from "vitest";

import {
  allItemKeys,
  effectiveHidden,
  filterHidden,
  listHidden,
  pendingToChanges,
} from "@/features/budget/lib/hidden-categories";

import { category, group } from "@/features/budget/lib/test-fixtures";

const attic = group(
  "attic",
  "Attic",
  3,
  [
    category("boxes", "attic", "Boxes", 1),
    category("lamps", "attic", "Lamps", 2, { is_hidden: true }),
  ],
  { is_hidden: true },
);
const bills = group("bills", "Bills", 1, [
  category("rent", "bills", "Rent", 1),
  category("gym", "bills", "Old Gym", 2, { is_hidden: true }),
]);
const listing = listHidden([bills, attic]);

describe("the hidden-categories listing", () => {
  it("lists a hidden group with all its categories and hidden categories of visible groups apart", () => {
    expect(listing.hidden_groups.map((g) => [g.id, g.categories.length])).toEqual([["attic", 2]]);
    expect(listing.individual_categories.map((c) => [c.id, c.group_name])).toEqual([
      ["gym", "Bills"],
    ]);
  });

  it("searches group and category names ignoring case, never a listed group's categories", () => {
    const found = filterHidden(listing, "LAMP");
    expect(found.hidden_groups).toEqual([]);
    expect(found.individual_categories).toEqual([]);
    expect(filterHidden(listing, "att").hidden_groups[0]!.categories).toHaveLength(2);
    expect(filterHidden(listing, "gym").individual_categories).toHaveLength(1);
  });

  it("selects every listed item whatever the search", () => {
    expect(allItemKeys(listing)).toEqual([
      "group_attic",
      "category_boxes",
      "category_lamps",
      "category_gym",
    ]);
  });
});

describe("pending changes", () => {
  it("reads the pending flag over the stored one, so switching twice leaves the stored value pending", () => {
    let pending: Record<string, boolean> = {};
    const flip = () =>
      (pending = { ...pending, category_gym: !effectiveHidden(pending, "category_gym", true) });
    flip();
    flip();
    expect(pending).toEqual({ category_gym: true });
  });

  it("turns keys into changes, ids with underscores included", () => {
    expect(pendingToChanges({ group_g_1: false, category_c_2: true })).toEqual([
      { id: "g_1", type: "group", is_hidden: false },
      { id: "c_2", type: "category", is_hidden: true },
    ]);
  });
});
