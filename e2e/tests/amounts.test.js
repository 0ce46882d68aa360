// What a person types into the amount fields of a ledger written "10.000,00" is what is stored:
// the opening balance, a budget cell and the register's outflow, typed key by key; a budget cell
// that opens on an amount is replaced by what is typed; and a category list reached by Tab
// picks nothing by itself.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { Key } from "selenium-webdriver";

import { DEADLINE, closeCleanly, invokeOk, launch } from "../support/app.js";
import { afresh, createLedger, screen } from "../support/screen.js";
import {
  chord,
  focusOn,
  listFocused,
  optionHighlighted,
  pageToday,
  press,
} from "../support/keyboard.js";

const MONTHS = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"];

async function budgetedMinor(driver, ledgerId, year, month, name) {
  const [summary] = await invokeOk(driver, "budget_get_month_range", {
    ledgerId,
    input: { start_year: year, start_month: month, end_year: year, end_month: month },
  });
  for (const g of summary.groups) {
    for (const c of g.categories) if (c.category_name === name) return c.budgeted_minor;
  }
  return undefined;
}

async function waitForValue(what, read, expected) {
  let last;
  const deadline = Date.now() + DEADLINE;
  for (;;) {
    last = await read();
    if (last === expected) return;
    if (Date.now() > deadline) throw new Error(`${what} is ${last}, expected ${expected}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

describe("amounts typed in a ledger written 10.000,00", () => {
  let app;
  let ui;
  let ledger;
  let account;
  let year;
  let month;

  before(async () => {
    app = await launch();
    ui = screen(app.driver);
    ledger = await createLedger(app.driver, {
      name: "Haushalt",
      currency: "EUR",
      dateFormat: "DMY",
      numberFormat: "dot_comma",
    });
    await ui.openLedger(ledger.id);
    await ui.role("button", "Switch budget: Haushalt");
    const today = await pageToday(app.driver);
    year = Number(today.slice(0, 4));
    month = Number(today.slice(5, 7));
  });

  after(() => closeCleanly(app));

  test("2.500,50 typed into Opening Balance opens the account with 2.500,50", async () => {
    await ui.click("button", "Add Account");
    await ui.role("dialog", "New Account");
    await ui.fill("Account Name", "Girokonto");
    const field = await ui.label("Opening Balance");
    await field.click();
    await press(ui, "2.500,50");
    assert.equal(await field.getAttribute("value"), "2.500,50");
    await ui.click("button", "Create");
    await ui.gone("role", "dialog", "New Account");

    const accounts = await invokeOk(app.driver, "account_list", { ledgerId: ledger.id });
    account = accounts.find((a) => a.name === "Girokonto");
    assert.equal(account.current_balance_minor, 250050);
  });

  test("a budget cell stores 2.500,50 as typed, and typing over it replaces it", async () => {
    const title = `${MONTHS[month - 1]} ${year}`;
    const cell = () => ui.role("button", new RegExp(`^Budgeted for Groceries, ${title}:`));
    const editor = () => ui.role("textbox", `Budgeted for Groceries, ${title}`);

    await (await cell()).click();
    await editor();
    await press(ui, "2.500,50", Key.ENTER);
    await ui.gone("role", "textbox", `Budgeted for Groceries, ${title}`);
    await waitForValue(
      "Groceries' budgeted amount",
      () => budgetedMinor(app.driver, ledger.id, year, month, "Groceries"),
      250050,
    );
    await ui.driver.wait(
      afresh(async () => (await (await cell()).getText()) === "2.500,50"),
      DEADLINE,
      "the cell to show 2.500,50",
    );

    // The editor opens on the amount, selected: "50" replaces it instead of following it.
    await (await cell()).click();
    await editor();
    await press(ui, "50", Key.ENTER);
    await waitForValue(
      "Groceries' budgeted amount",
      () => budgetedMinor(app.driver, ledger.id, year, month, "Groceries"),
      5000,
    );
  });

  test("Tab, Tab, Enter in a new row picks no category and files nothing", async () => {
    await ui.click("button", /^Girokonto /);
    await ui.waitForPath(`/accounts/${account.id}`);
    await ui.role("heading", "Girokonto");

    await chord(ui, "n");
    await focusOn(ui, "Date");
    await press(ui, Key.TAB, "Bäckerei", Key.TAB);
    await ui.role("listbox");
    await listFocused(ui);
    const highlighted = await ui.driver.executeScript(
      "return document.querySelector('[role=\"listbox\"] [data-highlighted]') !== null",
    );
    assert.equal(highlighted, false, "an option is highlighted before any key");
    await press(ui, Key.ENTER);
    await ui.text("Category is required");
    await ui.gone("role", "listbox");
    const rows = await invokeOk(app.driver, "transaction_list", {
      ledgerId: ledger.id,
      accountId: account.id,
    });
    assert.deepEqual(
      rows.transactions.map((r) => r.payee),
      ["Starting Balance"],
    );
  });

  test("2.500,50 typed into Outflow is stored as -2.500,50", async () => {
    // The row of the last test is still open, its category field focused.
    await focusOn(ui, "Category");
    await press(ui, Key.ENTER);
    await ui.role("listbox");
    await listFocused(ui);
    await press(ui, "Groc");
    await optionHighlighted(ui, "Groceries");
    await press(ui, Key.ENTER);
    await focusOn(ui, "Memo");
    await press(ui, Key.TAB);
    await focusOn(ui, "Outflow");
    await press(ui, "2.500,50");
    assert.equal(await (await ui.label("Outflow")).getAttribute("value"), "2.500,50");
    await press(ui, Key.ENTER);
    await ui.role("row", /Bäckerei Groceries 2\.500,50/);

    const rows = await invokeOk(app.driver, "transaction_list", {
      ledgerId: ledger.id,
      accountId: account.id,
    });
    const saved = rows.transactions.find((r) => r.payee === "Bäckerei");
    assert.equal(saved.amount_minor, -250050);
  });
});
