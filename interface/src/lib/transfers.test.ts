import { describe, expect, it } from "vitest";

import {
  displayPayee,
  isStartingBalanceRow,
  isTransferRow,
  parseTransferLabel,
  transferCategoryFor,
  transferDirection,
  transferTypeName,
  type AccountLike,
  type PayeeSource,
} from "@/lib/transfers";

describe("parseTransferLabel", () => {
  it.each([
    ["Transfer: Savings", { word: "Transfer", name: "Savings" }],
    ["  Payment: Car Loan  ", { word: "Payment", name: "Car Loan" }],
    ["Draw: HELOC", { word: "Draw", name: "HELOC" }],
    ["Deposit: Brokerage", { word: "Deposit", name: "Brokerage" }],
    ["Withdrawal: Brokerage", { word: "Withdrawal", name: "Brokerage" }],
    ["Transfer: A: B", { word: "Transfer", name: "A: B" }],
    ["transfer: Savings", null],
    ["Transfer:Savings", null],
    ["Transfer: ", null],
    ["Refund: Shop", null],
    ["Transfer", null],
    ["", null],
    [null, null],
  ])("%j → %j", (payee, expected) => {
    expect(parseTransferLabel(payee)).toEqual(expected);
  });
});

describe("transfer and Starting Balance rows", () => {
  it.each<[{ transfer_pair_id?: string | null; payee: string }, boolean, boolean]>([
    [{ transfer_pair_id: "pair-1", payee: "Transfer: Savings" }, true, false],
    [{ transfer_pair_id: "pair-1", payee: "Starting Balance" }, true, false],
    [{ transfer_pair_id: null, payee: "Starting Balance" }, false, true],
    [{ payee: "Starting Balance" }, false, true],
    [{ transfer_pair_id: null, payee: "starting balance" }, false, false],
    [{ transfer_pair_id: null, payee: " Starting Balance" }, false, false],
    [{ transfer_pair_id: null, payee: "Transfer: Savings" }, false, false],
  ])("%j: transfer %s, Starting Balance %s", (row, transfer, startingBalance) => {
    expect(isTransferRow(row)).toBe(transfer);
    expect(isStartingBalanceRow(row)).toBe(startingBalance);
  });
});

describe("transferDirection", () => {
  it.each([
    [2500, "other", "this", 2500],
    [-2500, "this", "other", 2500],
    [0, "this", "other", 0],
  ])("%i moves money from %s to %s", (amount, from, to, amountMinor) => {
    expect(transferDirection("this", "other", amount)).toEqual({
      fromAccountId: from,
      toAccountId: to,
      amountMinor,
    });
  });
});

describe("transferTypeName", () => {
  it.each([
    ["regular_transfer", "Transfer"],
    ["loan_payment", "Loan Payment"],
    ["loan_draw", "Loan Draw"],
    ["loan_to_loan", "Loan Transfer"],
    ["tracking_deposit", "Tracking Deposit"],
    ["tracking_withdrawal", "Tracking Withdrawal"],
    ["tracking_to_tracking", "Tracking Transfer"],
    ["something_new", "Transfer"],
    [null, undefined],
    [undefined, undefined],
  ])("%j → %j", (type, expected) => {
    expect(transferTypeName(type)).toBe(expected);
  });
});

describe("displayPayee", () => {
  const accounts = [
    { id: "savings", name: "Rainy Day" },
    { id: "car", name: "Car Loan" },
  ];
  const transfer = { transfer_pair_id: "pair-1" };

  it.each<[string, PayeeSource, string]>([
    ["a regular row shows its payee", { payee: "Grocer", display_payee: "Other" }, "Grocer"],
    ["a regular row without payee", { payee: null }, ""],
    [
      "a label without a pair is a plain payee",
      { payee: "Transfer: Savings" },
      "Transfer: Savings",
    ],
    [
      "the listed account's current name wins",
      {
        ...transfer,
        payee: "Transfer: Savings",
        transfer_account_id: "savings",
        transfer_account_name: "Savings",
        transfer_type: "regular_transfer",
      },
      "Transfer: Rainy Day",
    ],
    [
      "the loan payment word",
      { ...transfer, transfer_account_id: "car", transfer_type: "loan_payment" },
      "Payment: Car Loan",
    ],
    [
      "the row's account name when the account is not listed",
      {
        ...transfer,
        transfer_account_id: "gone",
        transfer_account_name: "Old Card",
        transfer_type: "loan_draw",
      },
      "Draw: Old Card",
    ],
    [
      "the display payee as it stands when no name is known",
      {
        ...transfer,
        payee: "Transfer: X",
        display_payee: "Shown as is",
        transfer_type: "loan_draw",
      },
      "Shown as is",
    ],
    [
      "the word from the type and the name from the label",
      { ...transfer, payee: "Deposit: Brokerage", transfer_type: "tracking_withdrawal" },
      "Withdrawal: Brokerage",
    ],
    [
      "a payee that is no label serves as the name",
      { ...transfer, payee: "Brokerage", transfer_type: "tracking_deposit" },
      "Deposit: Brokerage",
    ],
    [
      "types without a word of their own read Transfer",
      { ...transfer, transfer_account_id: "car", transfer_type: "loan_to_loan" },
      "Transfer: Car Loan",
    ],
    ["nothing to name it by", { ...transfer, payee: null }, "Transfer"],
  ])("%s", (_name, row, expected) => {
    expect(displayPayee(row, accounts)).toBe(expected);
  });
});

describe("transferCategoryFor", () => {
  const cash: AccountLike = { account_type: "cash", transfer_category_id: "cat-cash" };
  const loan: AccountLike = { account_type: "loan", transfer_category_id: "cat-loan" };
  const otherLoan: AccountLike = { account_type: "loan", transfer_category_id: "cat-loan-2" };
  const loanWithout: AccountLike = { account_type: "loan", transfer_category_id: null };
  const tracking: AccountLike = { account_type: "tracking", transfer_category_id: "cat-track" };
  const otherTracking: AccountLike = { account_type: "tracking", transfer_category_id: "cat-t2" };

  const credit: AccountLike = { account_type: "credit", transfer_category_id: null };
  it.each<[string, AccountLike | undefined, AccountLike | undefined, string | undefined]>([
    ["cash, with a loan", cash, loan, "cat-loan"],
    ["credit, with a tracking account", credit, tracking, "cat-track"],
    ["the loan's own row", loan, cash, undefined],
    ["the tracking account's own row", tracking, credit, undefined],
    ["loan with loan", loan, otherLoan, undefined],
    ["tracking with tracking", tracking, otherTracking, undefined],
    ["loan with tracking", loan, tracking, undefined],
    ["cash with cash", cash, { ...cash }, undefined],
    ["cash with a loan without one", cash, loanWithout, undefined],
    ["unknown accounts", undefined, undefined, undefined],
    ["an unknown account", undefined, tracking, undefined],
  ])("%s", (_name, from, to, expected) => {
    expect(transferCategoryFor(from, to)).toBe(expected);
  });
});
