import { describe, expect, it } from "vitest";

import {
  accountPickerList,
  deleteDialogText,
  effectiveSelection,
  filterCategoryGroups,
  toggleAll,
} from "@/features/transactions/lib/bulk";
import { isShortcut } from "@/features/transactions/lib/shortcuts";
import { row } from "@/test/register-fixtures";

const BASE = "This action cannot be undone. Are you sure you want to proceed with the deletion?";
const RECONCILED =
  " Your selection includes reconciled transactions. The reconciled balance may no longer match your statement.";
const TRANSFER =
  " Deleting a transfer also deletes its counterpart in the other account. If either side is reconciled, the reconciled balance may no longer match your statement.";

describe("deleteDialogText", () => {
  it.each([
    ["plain rows", [row()], BASE],
    ["a reconciled row", [row({ reconciled_at: "x" })], BASE + RECONCILED],
    ["a transfer", [row({ transfer_pair_id: "p" })], BASE + TRANSFER],
    [
      "both, in that order",
      [row({ transfer_pair_id: "p" }), row({ reconciled_at: "x" })],
      BASE + RECONCILED + TRANSFER,
    ],
  ])("%s", (_, rows, text) => {
    expect(deleteDialogText(rows)).toBe(text);
  });
});

describe("selection", () => {
  const rows = [
    row({ id: "a" }),
    row({ id: "g", loan_interest_posting_id: "p" }),
    row({ id: "b" }),
  ];

  it("acts on selected rows that are shown, in the order they were picked", () => {
    expect(effectiveSelection(["b", "hidden", "a"], rows).map((r) => r.id)).toEqual(["b", "a"]);
  });

  it("selects every selectable shown row, and clears them once all are picked", () => {
    expect(toggleAll(["hidden"], rows)).toEqual(["hidden", "a", "b"]);
    expect(toggleAll(["hidden", "a", "b"], rows)).toEqual(["hidden"]);
  });
});

describe("accountPickerList", () => {
  const accounts = [
    { id: "z", name: "Zeta" },
    { id: "a", name: "Alpha" },
    { id: "m", name: "Mid" },
  ];

  it("offers the open accounts holding none of the rows, in the list's order or by name", () => {
    const selection = [row({ account_id: "m" })];
    expect(
      accountPickerList("transfer", accounts, selection, "").accounts.map((a) => a.id),
    ).toEqual(["z", "a"]);
    expect(accountPickerList("move", accounts, selection, "").accounts.map((a) => a.id)).toEqual([
      "a",
      "z",
    ]);
    expect(accountPickerList("move", accounts, selection, "ZE").accounts.map((a) => a.id)).toEqual([
      "z",
    ]);
  });

  it("says why nothing is offered", () => {
    const everywhere = accounts.map((a) => row({ account_id: a.id }));
    expect(accountPickerList("transfer", accounts, everywhere, "").emptyText).toBe(
      "No other accounts available",
    );
    expect(accountPickerList("transfer", accounts, [], "nope").emptyText).toBe("No accounts found");
    expect(accountPickerList("move", accounts, everywhere, "").emptyText).toBe("No accounts found");
  });
});

it("filters categories by their own or their group's name, dropping empty groups", () => {
  const groups = [
    { heading: "Bills", options: [{ id: "r", name: "Rent", groupName: "Bills" }] },
    {
      heading: "Everyday",
      options: [
        { id: "f", name: "Food", groupName: "Everyday" },
        { id: "b", name: "Bills split", groupName: "Everyday" },
      ],
    },
  ];
  expect(
    filterCategoryGroups(groups, "bill").map((g) => [g.heading, g.options.map((o) => o.id)]),
  ).toEqual([
    ["Bills", ["r"]],
    ["Everyday", ["b"]],
  ]);
});

describe("isShortcut", () => {
  const key = (overrides: Partial<KeyboardEvent>) =>
    ({
      key: "n",
      metaKey: false,
      ctrlKey: false,
      shiftKey: false,
      altKey: false,
      ...overrides,
    }) as KeyboardEvent;
  it.each([
    ["Ctrl+N", { ctrlKey: true }, true],
    ["Meta+N, upper case", { metaKey: true, key: "N" }, true],
    ["N alone", {}, false],
    ["Ctrl+Shift+N", { ctrlKey: true, shiftKey: true }, false],
    ["Ctrl+Alt+N", { ctrlKey: true, altKey: true }, false],
    ["Ctrl+M", { ctrlKey: true, key: "m" }, false],
  ])("%s", (_, overrides, matches) => {
    expect(isShortcut(key(overrides), "n")).toBe(matches);
  });
});
