import { describe, expect, it } from "vitest";

import {
  amountFieldText,
  amountFromEntry,
  applyPayee,
  buildSavedEntry,
  categoryOptionGroups,
  initialFormValues,
  lastCategoryToApply,
  payeeSections,
  readDateEntry,
  validateForm,
  type FormValues,
  type PayeeListInput,
  type TransferAccount,
} from "@/features/transactions/lib/entry-form";
import { row } from "@/test/register-fixtures";

const values = (overrides: Partial<FormValues> = {}): FormValues => ({
  ...initialFormValues(row({ category_id: null, payee: "" })),
  account_id: "cash",
  ...overrides,
});

const account = (id: string, type: string, category: string | null = null): TransferAccount => ({
  id,
  name: id,
  account_type: type,
  transfer_category_id: category,
});

describe("applyPayee", () => {
  const accounts = [
    account("cash", "cash"),
    account("cash2", "cash"),
    account("loanA", "loan", "loan-cat-A"),
    account("track", "tracking", "track-cat"),
  ];
  const context = {
    accounts,
    storedTransferAccountId: null,
    systemTransferCategoryId: "sys-transfer",
  };

  it.each([
    ["another cash account", "cash", "cash2", "sys-transfer"],
    ["a loan target", "cash", "loanA", "loan-cat-A"],
    ["a cash target from a loan", "loanA", "cash", "sys-transfer"],
    ["a tracking target", "cash", "track", "track-cat"],
    ["a loan target from a tracking account", "track", "loanA", "sys-transfer"],
  ])("a pick to %s takes the category of the form account's row", (_, from, to, category) => {
    const result = applyPayee(
      values({ account_id: from }),
      { text: `Transfer: ${to}`, pickedAccountId: to },
      context,
    );
    expect(result.transfer).toBe(true);
    expect(result.values).toMatchObject({ to_account_id: to, category_id: category });
  });

  it("keeps the stored target for a transfer label typed by hand", () => {
    const result = applyPayee(
      values(),
      { text: "Transfer: cash2" },
      {
        ...context,
        storedTransferAccountId: "cash2",
      },
    );
    expect(result).toMatchObject({ transfer: true, values: { to_account_id: "cash2" } });
  });

  it("turns back to a regular payee and drops the system transfer category", () => {
    const transfer = values({ to_account_id: "cash2", category_id: "sys-transfer" });
    const result = applyPayee(transfer, { text: "" }, context);
    expect(result).toMatchObject({
      transfer: false,
      values: { to_account_id: null, category_id: "" },
    });
    const own = applyPayee(values({ category_id: "food" }), { text: "Market" }, context);
    expect(own.values.category_id).toBe("food");
  });
});

describe("lastCategoryToApply", () => {
  const categories = [
    { id: "food", is_system_category: false, system_key: null },
    { id: "income", is_system_category: true, system_key: "inflow" },
    { id: "transfer", is_system_category: true, system_key: "transfer" },
    { id: "adjust", is_system_category: true, system_key: "asset_adjustment" },
    { id: "interest", is_system_category: true, system_key: "loan_interest_fees" },
  ];
  const check = (categoryId: string | null, overrides: Partial<FormValues> = {}) =>
    lastCategoryToApply({
      categoryId,
      lookedUpPayee: "corner grocer",
      values: values({ payee: " Corner Grocer ", ...overrides }),
      categories,
    });

  it.each([
    ["a spending category", "food", "food"],
    ["the inflow category", "income", "income"],
    ["the transfer category", "transfer", null],
    ["the asset adjustment", "adjust", null],
    ["loan interest", "interest", null],
    ["a category that no longer exists", "gone", null],
    ["nothing", null, null],
  ])("applies %s: %s", (_, categoryId, applied) => {
    expect(check(categoryId)).toBe(applied);
  });

  it("never replaces a choice, nor follows a payee that changed meanwhile", () => {
    expect(check("food", { category_id: "income" })).toBeNull();
    expect(check("food", { payee: "Corner Bakery" })).toBeNull();
  });
});

describe("dates", () => {
  it.each([
    ["DMY", "31/02/2025", "31/02/2025"],
    ["DMY", "07/03/2025", "2025-03-07"],
    ["MDY", "03/07/2025", "2025-03-07"],
    ["DMY", "2025-03-07", "2025-03-07"],
    ["MDY", "2025-03-07", "2025-03-07"],
    ["YMD", "2025-03-07", "2025-03-07"],
    ["MDY", "2025-02-31", "2025-02-31"],
  ])("%s reads %s as %s", (format, typed, stored) => {
    expect(readDateEntry(typed, format)).toBe(stored);
  });

  it.each([
    ["", "Date is required"],
    ["31/02/2025", "Invalid date format"],
    ["2025-03-07", undefined],
  ])("a date of %j: %s", (date, error) => {
    expect(validateForm(values({ date, payee: "x", category_id: "c" }), false).date).toBe(error);
  });
});

describe("validateForm", () => {
  it("names every missing field; a transfer needs no category and 0 is an amount", () => {
    expect(validateForm(values({ account_id: "", payee: "  ", amount: 0 }), false)).toEqual({
      account_id: "Account is required",
      payee: "Payee is required",
      category_id: "Category is required",
    });
    expect(validateForm(values({ payee: "Transfer: B" }), true)).toEqual({});
  });
});

describe("payeeSections", () => {
  const input = (overrides: Partial<PayeeListInput>): PayeeListInput => ({
    mode: "flexible",
    text: "",
    typed: false,
    suggestions: [],
    targets: [
      { id: "s", name: "Savings" },
      { id: "v", name: "Visa" },
    ],
    ...overrides,
  });
  const texts = (overrides: Partial<PayeeListInput>) =>
    payeeSections(input(overrides)).map((s) => [
      s.heading ?? "",
      s.entries.map((e) =>
        "text" in e
          ? `typed ${e.text}`
          : "payee" in e
            ? e.payee
            : "account" in e
              ? `to ${e.account.name}`
              : e.kind,
      ),
    ]);

  it("offers recent payees before anything is typed, without labels, blanks or the text itself", () => {
    const suggestions = ["Cafe", " ", "Transfer: Visa", "Bakery", "A", "B", "C", "D"].map(
      (payee) => ({ payee }),
    );
    expect(texts({ suggestions, text: "Bakery" })).toEqual([
      ["Recent payees", ["Cafe", "A", "B", "C", "D"]],
      ["", ["transferToAccount"]],
    ]);
  });

  it("offers the typed payee, matches and matching transfer targets after typing", () => {
    expect(texts({ text: "sav", typed: true, suggestions: [{ payee: "Savory Deli" }] })).toEqual([
      ["", ["typed sav"]],
      ["Matching payees", ["Savory Deli"]],
      ["Transfers", ["to Savings"]],
      ["", ["transferToAccount"]],
    ]);
  });

  it("does not offer the typed payee when a suggestion equals it but for case", () => {
    expect(texts({ text: "cafe", typed: true, suggestions: [{ payee: "Cafe" }] })[0]).toEqual([
      "Matching payees",
      ["Cafe"],
    ]);
  });

  it("offers to undo a transfer label in the flexible mode only", () => {
    expect(texts({ text: "Transfer: Visa" }).at(-1)).toEqual([
      "",
      ["transferToAccount", "notTransfer"],
    ]);
    expect(texts({ text: "Transfer: Visa", mode: "transferOnly" }).at(-1)).toEqual([
      "",
      ["transferToAccount"],
    ]);
  });
});

describe("categoryOptionGroups", () => {
  const category = (id: string, system: string | null = null) => ({
    id,
    name: id,
    group_id: "g",
    is_system_category: system !== null,
    system_key: system,
  });
  it("puts inflow first, the person's groups in order, system categories last, never transfer", () => {
    const groups = categoryOptionGroups([
      {
        id: "sys",
        name: "",
        sort_order: 0,
        is_system_category_group: true,
        categories: [
          category("Ready", "inflow"),
          category("Transfer", "transfer"),
          category("Adjust", "asset_adjustment"),
        ],
      },
      {
        id: "b",
        name: "Bills",
        sort_order: 2,
        is_system_category_group: false,
        categories: [category("Rent")],
      },
      {
        id: "e",
        name: "Everyday",
        sort_order: 1,
        is_system_category_group: false,
        categories: [category("Food")],
      },
      { id: "x", name: "Empty", sort_order: 3, is_system_category_group: false, categories: [] },
    ]);
    expect(groups.map((g) => [g.heading, g.options.map((o) => o.name)])).toEqual([
      ["Inflow", ["Ready"]],
      ["Everyday", ["Food"]],
      ["Bills", ["Rent"]],
      ["Account Activity", ["Adjust"]],
    ]);
  });
});

describe("amount fields", () => {
  it.each([
    ["25.5", "outflow", -25.5],
    ["-25.5", "outflow", -25.5],
    ["-3", "inflow", 3],
    ["", "inflow", 0],
    ["-", "outflow", 0],
  ] as const)("%j typed into the %s field makes %d", (text, side, amount) => {
    expect(amountFromEntry(text, side)).toBe(amount);
  });

  it("shows the amount in its own field only, with the currency's decimals", () => {
    expect(amountFieldText(-25.5, "outflow", 2)).toBe("25.50");
    expect(amountFieldText(-25.5, "inflow", 2)).toBe("");
    expect(amountFieldText(1200, "inflow", 0)).toBe("1200");
  });

  // A stored row opened for editing and saved again without a change keeps its amount, whatever
  // the currency's number of decimals.
  it.each([
    [-1234, 3, "1.234"],
    [-1, 3, "0.001"],
    [987654321, 3, "987654.321"],
    [-2550, 2, "25.50"],
    [1200, 0, "1200"],
  ] as const)(
    "%i minor units with %i decimals show %s and are saved back unchanged",
    (minor, digits, text) => {
      const stored = row({ amount_minor: minor }, digits);
      const side = minor < 0 ? "outflow" : "inflow";
      const opened = initialFormValues(stored);
      expect(amountFieldText(opened.amount, side, digits)).toBe(text);
      const saved = buildSavedEntry(
        stored,
        { ...opened, amount: amountFromEntry(text, side) },
        digits,
      );
      expect(saved.amount_minor).toBe(minor);
    },
  );
});
