// Every screen and dialog of the real window checked by axe-core against WCAG 2.1 A and AA: no
// serious or critical violation on any of them. The screens are visited once each, in one
// window, on the sample budget (a year of rows, schedules, loans) so that the registers, the
// recurring section and the charts show what they show a person.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { Key } from "selenium-webdriver";

import { DEADLINE, closeCleanly, invokeOk, launch, tempDir } from "../support/app.js";
import { audit } from "../support/axe.js";
import { chord, focusOn, pageToday, press } from "../support/keyboard.js";
import { afresh, createLedger, screen, usable } from "../support/screen.js";

// Every screen is checked before any verdict, so one run names everything there is to fix.
const findings = [];

async function check(ui, name) {
  await ui.settled();
  for (const v of await audit(ui.driver, name)) {
    findings.push(`${name}: ${v.impact} ${v.id} (${v.nodes.length})`);
  }
}

describe("every screen without a serious or critical WCAG 2.1 AA violation", () => {
  const dir = tempDir();
  const csv = path.join(dir, "bank.csv");
  fs.writeFileSync(csv, "Date,Description,Amount\n01/22/2024,Coffee Shop,-4.50\n");
  let app;
  let ui;
  let sample;

  before(async () => {
    app = await launch({ env: { QUILLMARSH_TEST_FILE_PICKS: csv } });
    ui = screen(app.driver);
  });

  after(() => closeCleanly(app));

  test("the budget list and both steps of the new-budget dialog", async () => {
    await ui.waitForPath("/budgets");
    await ui.role("heading", "Budgets");
    await ui.text("No budgets yet");
    await check(ui, "budget list");

    await ui.click("button", "New Budget");
    await ui.role("dialog", "Start a New Budget");
    await check(ui, "new budget: details");
    await press(ui, "From YNAB");
    await ui.click("button", "Continue");
    await ui.role("dialog", "How would you like to start?");
    await check(ui, "new budget: setup");

    await ui.click("button", /^Import from YNAB/);
    await ui.waitForPath("/import/ynab");
    await ui.role("heading", "Import from YNAB");
    await check(ui, "YNAB import");
  });

  test("the budget screen in one and three months", async () => {
    await app.driver.get("quillmarsh://localhost/budgets");
    await ui.click("button", "New Sample Budget");
    await ui.waitForPath("/budget");
    await ui.role("button", "Switch budget: Sample Budget");
    await ui.role("row", "Groceries");
    const ledgers = await invokeOk(app.driver, "ledger_list");
    sample = ledgers.find((l) => l.name === "Sample Budget");
    await check(ui, "budget, three months");
    await ui.click("tab", "1 Month");
    await ui.role("row", "Groceries");
    await check(ui, "budget, one month");
    await ui.click("tab", "3 Months");
  });

  test("a register, its recurring section, the entry row and its date picker", async () => {
    await ui.click("button", /^Joint Checking /);
    await ui.waitForPath(/^\/accounts\//);
    await ui.role("heading", "Joint Checking");
    await check(ui, "register");

    await (await ui.role("button", /^Recurring\s*\d+$/)).click();
    await ui.text("Amazon Prime");
    await check(ui, "register, recurring section");

    await chord(ui, "n");
    await focusOn(ui, "Date");
    await ui.role("grid");
    await check(ui, "register, entry row with its date picker");
    await press(ui, Key.ESCAPE);
    await press(ui, Key.ESCAPE);
    await ui.gone("role", "textbox", "Date");
  });

  test("the account, reconcile and CSV import dialogs", async () => {
    await ui.click("button", "Add Account");
    await ui.role("dialog", "New Account");
    await check(ui, "account dialog");
    await ui.pressEscape();
    await ui.gone("role", "dialog", "New Account");

    const reconcile = await ui.role("button", /^Reconcile/);
    if (!(await usable(reconcile))) {
      // Clear one row so that there is something to lock.
      await ui.click("button", "Mark transaction cleared");
    }
    await ui.driver.wait(
      afresh(async () => usable(await ui.role("button", /^Reconcile/))),
      DEADLINE,
      "Reconcile enabled",
    );
    await ui.click("button", /^Reconcile/);
    await ui.role("dialog", "Reconcile transactions");
    await check(ui, "reconcile dialog");
    await ui.pressEscape();
    await ui.gone("role", "dialog", "Reconcile transactions");

    await ui.click("button", "Import from File");
    await ui.role("dialog");
    await ui.text("Coffee Shop");
    await check(ui, "CSV import dialog");
    await ui.pressEscape();
    await ui.gone("role", "dialog");
  });

  test("All Accounts", async () => {
    await ui.click("link", "All Accounts");
    await ui.waitForPath("/accounts/all");
    await ui.role("heading", "All Accounts");
    await check(ui, "All Accounts");
  });

  test("every report", async () => {
    await ui.click("link", "Reports");
    await ui.waitForPath("/reports");
    await ui.text("Net Cash Flow");
    await check(ui, "reports: Cash Flow");
    await ui.click("tab", "Net Worth");
    await ui.text("Net Worth Over Time");
    await check(ui, "reports: Net Worth");
    await ui.click("tab", "Account History");
    await ui.text(/balances over 12 months/);
    await check(ui, "reports: Account History");
  });

  test("Budget Settings and App Settings with the assistant off and on", async () => {
    await ui.click("button", "Switch budget: Sample Budget");
    await ui.click("menuitem", "Budget Settings");
    await ui.waitForPath("/budget/settings");
    await check(ui, "Budget Settings");

    await ui.click("button", "Switch budget: Sample Budget");
    await ui.click("menuitem", "App Settings");
    await ui.waitForPath("/settings");
    const toggle = await ui.role("switch");
    await check(ui, "App Settings, assistant off");
    await toggle.click();
    await ui.driver.wait(
      afresh(async () => (await (await ui.role("switch")).getAttribute("aria-checked")) === "true"),
      DEADLINE,
      "the assistant on",
    );
    await check(ui, "App Settings, assistant on");
    await (await ui.role("switch")).click();
    assert.ok(sample);
  });

  // Keyboard alone, with the focus checked after every close: it goes back to what opened the
  // dialog, the row editor or the cell.
  test("keyboard journeys give the focus back after every close", async () => {
    const focusedName = () =>
      app.driver.executeScript(
        `const e = document.activeElement;
         return e && e !== document.body ? (e.getAttribute("aria-label") || e.innerText || "").trim() : null;`,
      );
    const focusIs = async (what, test) => {
      let last;
      await ui.driver
        .wait(async () => test((last = await focusedName())), DEADLINE)
        .catch(() => {
          throw new Error(`focus on ${what}, found ${JSON.stringify(last)}`);
        });
    };
    const focus = (element) => app.driver.executeScript("arguments[0].focus()", element);

    // Create a budget: the dialog opened from "New Budget" and closed by Escape gives it back.
    await app.driver.get("quillmarsh://localhost/budgets");
    await focus(await ui.role("button", "New Budget"));
    await press(ui, Key.ENTER);
    await ui.role("dialog", "Start a New Budget");
    await press(ui, "Keyboard", Key.ENTER);
    await ui.role("dialog", "How would you like to start?");
    await press(ui, Key.ESCAPE);
    await ui.gone("role", "dialog", "How would you like to start?");
    await focusIs("New Budget", (name) => name === "New Budget");
    await press(ui, Key.ENTER);
    await press(ui, "Keyboard", Key.ENTER);
    await ui.role("dialog", "How would you like to start?");
    await focus(await ui.role("button", "Start with a template"));
    await press(ui, Key.ENTER);
    await ui.waitForPath("/budget");
    await ui.role("button", "Switch budget: Keyboard");
    // The new screen takes the focus on its heading once it is drawn.
    await focusIs("the budget's heading", (name) => name === "Budget");

    // Add an account: Enter in the dialog creates it, and the focus is back on "Add Account".
    await focus(await ui.role("button", "Add Account"));
    await press(ui, Key.ENTER);
    await ui.role("dialog", "New Account");
    await press(ui, "Wallet", Key.ENTER);
    await ui.gone("role", "dialog", "New Account");
    await focusIs("Add Account", (name) => name === "Add Account");

    // Budget a category: Enter opens the cell, Enter writes, the focus is on the cell again.
    const cell = await ui.role("button", /^Budgeted for Groceries, /);
    await focus(cell);
    await press(ui, Key.ENTER);
    await ui.role("textbox", /^Budgeted for Groceries, /);
    await press(ui, "120", Key.ENTER);
    await focusIs("the Groceries cell", (name) =>
      /^Budgeted for Groceries, .*: 120\.00$/.test(name ?? ""),
    );

    // Reorder a category: its handle moves it one place per arrow key and keeps the focus.
    const order = () =>
      app.driver.executeScript(
        `return [...document.querySelectorAll('[role="row"][aria-label]')].map((r) => r.getAttribute("aria-label"));`,
      );
    const before = await order();
    const second = before[before.indexOf("Groceries") + 1];
    await focus(await ui.role("button", `Move ${second}`));
    await press(ui, Key.ARROW_UP);
    await ui.driver.wait(
      async () => {
        const now = await order();
        return now.indexOf(second) === now.indexOf("Groceries") - 1;
      },
      DEADLINE,
      `${second} above Groceries`,
    );
    await focusIs(`Move ${second}`, (name) => name === `Move ${second}`);

    // Enter a transaction: the entry row opened from "Add Transaction" gives the focus back.
    await ui.click("button", /^Wallet /);
    await ui.role("heading", "Wallet");
    await focus(await ui.role("button", /^Add Transaction/));
    await press(ui, Key.ENTER);
    await focusOn(ui, "Date");
    await press(ui, Key.ENTER, "Market", Key.TAB);
    await ui.role("listbox");
    await press(ui, "Groc", Key.ENTER);
    await focusOn(ui, "Memo");
    await press(ui, Key.TAB, "7", Key.ENTER);
    await ui.role("row", /Market Groceries/);
    await focusIs("Add Transaction", (name) => /^Add Transaction/.test(name ?? ""));

    // Reconcile it: clear the row from the keyboard, open the dialog, leave it by Escape (focus
    // back on "Reconcile"), then lock.
    await focus(await ui.role("button", "Mark transaction cleared"));
    await press(ui, Key.ENTER);
    await ui.driver.wait(
      afresh(async () => usable(await ui.role("button", /^Reconcile/))),
      DEADLINE,
      "Reconcile enabled",
    );
    await focus(await ui.role("button", /^Reconcile/));
    await press(ui, Key.ENTER);
    await ui.role("dialog", "Reconcile transactions");
    await press(ui, Key.ESCAPE);
    await ui.gone("role", "dialog", "Reconcile transactions");
    await focusIs("Reconcile", (name) => /^Reconcile/.test(name ?? ""));
    await press(ui, Key.ENTER);
    await ui.role("dialog", "Reconcile transactions");
    await press(ui, Key.ENTER);
    await ui.gone("role", "dialog", "Reconcile transactions");
    await ui.role("button", "Transaction reconciled and locked");
  });

  test("no screen has a serious or critical violation", () => {
    assert.deepEqual(findings, []);
  });
});

describe("the dialogs, bars and wizard steps behind the screens", () => {
  const dir = tempDir();
  const file = (name, lines) => {
    const at = path.join(dir, name);
    fs.writeFileSync(at, [...lines, ""].join("\n"));
    return at;
  };
  const register = file("Register.csv", [
    `"Account","Flag","Date","Payee","Category Group/Category","Category Group","Category","Memo","Outflow","Inflow","Cleared"`,
    `"Checking","","01/01/2024","Starting Balance","Inflow: Ready to Assign","Inflow","Ready to Assign","","$0.00","$2,000.00","Cleared"`,
    `"Car Loan","","01/01/2024","Starting Balance","","","","","$8,000.00","$0.00","Cleared"`,
    `"Checking","","01/05/2024","Grocer","Everyday: Groceries","Everyday","Groceries","","$45.20","$0.00","Cleared"`,
    `"Checking","","13/45/2024","Bad Row","Everyday: Groceries","Everyday","Groceries","","$1.00","$0.00","Cleared"`,
  ]);
  const plan = file("Plan.csv", [
    `"Month","Category Group/Category","Category Group","Category","Assigned","Activity","Available"`,
    `"Jan 2024","Everyday: Groceries","Everyday","Groceries","$200.00","-$45.20","$154.80"`,
    `"Jan 2024","Debts: Car Payment","Debts","Car Payment","$300.00","$0.00","$300.00"`,
  ]);
  const seen = [];
  let app;
  let ui;
  let ledger;
  let checking;
  let loan;
  let payment;

  async function look(name) {
    await ui.settled();
    for (const v of await audit(ui.driver, name)) {
      seen.push(`${name}: ${v.impact} ${v.id} (${v.nodes.length})`);
    }
  }

  async function closeDialog(name) {
    await ui.pressEscape();
    await ui.gone("role", "dialog", name);
  }

  before(async () => {
    app = await launch({ env: { QUILLMARSH_TEST_FILE_PICKS: [register, plan].join(":") } });
    ui = screen(app.driver);
    ledger = await createLedger(app.driver, { name: "Household" });
    const groups = await invokeOk(app.driver, "category_group_list", { ledgerId: ledger.id });
    payment = groups.flatMap((g) => g.categories ?? []).find((c) => c.name === "Loan Payment");
    const make = (input) => invokeOk(app.driver, "account_create", { ledgerId: ledger.id, input });
    checking = await make({
      name: "Checking",
      account_type: "cash",
      opening_balance_minor: 250000,
    });
    // A loan needs a category for the payments made to it.
    loan = await make({
      name: "Car Loan",
      account_type: "loan",
      opening_balance_minor: -800000,
      transfer_category_id: payment.id,
    });
    await ui.openLedger(ledger.id, `/accounts/${loan.id}`);
    await ui.role("heading", "Car Loan");
  });

  after(() => closeCleanly(app));

  test("the loan-interest dialogs", async () => {
    await ui.click("button", "Set up interest");
    await ui.role("dialog", "Set up interest");
    await look("loan interest: set up");
    await closeDialog("Set up interest");

    const today = new Date();
    const month = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}`;
    await invokeOk(app.driver, "loan_interest_configure", {
      ledgerId: ledger.id,
      input: {
        account_id: loan.id,
        accrual_start_date: `${month(today)}-01`,
        payee: "Loan interest",
        enabled: true,
        initial_rate_micropct: 5_000_000,
      },
    });
    await ui.openLedger(ledger.id, `/accounts/${loan.id}`);
    await ui.click("button", /^Loan interest: /);
    await ui.role("dialog", "Interest");
    await look("loan interest: details");
    await ui.click("button", "Add rate change");
    await ui.role("dialog", "Add interest-rate change");
    await look("loan interest: rate change");
    await closeDialog("Add interest-rate change");
    await ui.click("button", /^Loan interest: /);
    await ui.click("button", "Match statement");
    await ui.role("dialog", "Match statement balance");
    await look("loan interest: match statement");
    await closeDialog("Match statement balance");
  });

  test("a generated interest posting's detail and the refresh of loan interest", async () => {
    const today = await pageToday(app.driver);
    const [year, month] = today.split("-").map(Number);
    const monthBack = (count) => {
      const index = year * 12 + (month - 1) - count;
      return `${Math.floor(index / 12)}-${String((index % 12) + 1).padStart(2, "0")}`;
    };
    // A debt taken four months ago earns interest from three months ago: the months since are
    // generated as soon as interest is turned on.
    const mortgage = await invokeOk(app.driver, "account_create", {
      ledgerId: ledger.id,
      input: {
        name: "Mortgage",
        account_type: "loan",
        opening_balance_minor: 0,
        transfer_category_id: payment.id,
      },
    });
    const principal = (memo, date, amount_minor) =>
      invokeOk(app.driver, "transaction_create_regular", {
        ledgerId: ledger.id,
        input: {
          account_id: mortgage.id,
          category_id: null,
          payee: "Bank",
          memo,
          amount_minor,
          date,
        },
      });
    await principal("Loan principal", `${monthBack(4)}-01`, -1_000_000);
    await invokeOk(app.driver, "loan_interest_configure", {
      ledgerId: ledger.id,
      input: {
        account_id: mortgage.id,
        accrual_start_date: `${monthBack(3)}-01`,
        payee: "Loan interest",
        enabled: true,
        initial_rate_micropct: 5_000_000,
      },
    });
    await ui.openLedger(ledger.id, `/accounts/${mortgage.id}`);
    await ui.role("heading", "Mortgage");

    const memo = `Automatically calculated interest for ${monthBack(1)}`;
    await (await ui.role("row", new RegExp(`Loan interest .*${memo}`))).click();
    await ui.role("dialog", "Generated posting detail");
    await ui.role("heading", /^Generated interest · /);
    await ui.role("columnheader", "Annual rate");
    await look("loan interest: generated posting detail");
    await ui.screenshots("accessibility-loan-interest-posting-detail");
    await ui.click("button", "Done");
    await ui.gone("role", "dialog", "Generated posting detail");

    // A payment inside a generated month changes the interest of the month after it.
    await principal("Extra payment", `${monthBack(2)}-10`, 50_000);
    await ui.text("Loan interest needs refresh.");
    await ui.click("button", "Review refresh");
    await ui.role("dialog", "Refresh loan interest");
    await ui.text("Some generated periods need refresh.");
    await ui.role("table", "Affected periods");
    await look("loan interest: refresh");
    await ui.screenshots("accessibility-loan-interest-refresh");
    await closeDialog("Refresh loan interest");
  });

  test("the bulk-action bar and its delete confirmation", async () => {
    await ui.openLedger(ledger.id, `/accounts/${checking.id}`);
    await ui.role("heading", "Checking");
    await ui.click("checkbox", "Select all rows");
    await ui.role("toolbar", "Bulk actions");
    await look("register, bulk-action bar");
    await ui.click("button", /^Delete 1 transaction/);
    await ui.role("dialog");
    await look("register, bulk delete confirmation");
    await ui.pressEscape();
    await ui.gone("role", "dialog");
  });

  test("the hidden-categories dialog and the delete dialogs of the budget", async () => {
    await ui.openLedger(ledger.id, "/budget");
    await ui.click("button", "Vacation");
    await ui.click("button", "Hide category");
    await ui.role("row", "Hidden Categories");
    await ui.click("button", "Manage");
    await ui.role("dialog", "Hidden Categories");
    await look("budget, hidden categories");
    await closeDialog("Hidden Categories");

    await ui.click("button", "Dining Out");
    await ui.click("button", "Delete category");
    await ui.role("dialog", 'Delete "Dining Out"?');
    await ui.text(/Nothing will be moved|Transactions to move:/);
    await look("budget, delete category");
    await closeDialog('Delete "Dining Out"?');

    await ui.click("button", "Everyday Spending");
    await ui.click("button", "Delete group");
    await ui.role("dialog", 'Delete "Everyday Spending"?');
    await ui.text("Choose a group to move the categories to before deletion.");
    await look("budget, delete group");
    await closeDialog('Delete "Everyday Spending"?');
  });

  test("the YNAB wizard after its first step", async () => {
    const fresh = await createLedger(app.driver, { name: "From YNAB", setupMethod: "ynab" });
    await ui.openLedger(fresh.id, "/import/ynab");
    await ui.click("button", "Register.csv");
    await ui.click("button", "Plan.csv");
    await ui.driver.wait(
      afresh(async () => (await ui.role("button", "Parse Files")).isEnabled()),
      DEADLINE,
      "Parse Files enabled",
    );
    await ui.click("button", "Parse Files");
    await ui.role("region", "Register.csv parsed");
    await look("YNAB: files parsed");
    await ui.click("button", "Continue");
    await ui.text("Review Categories");
    await look("YNAB: categories");
    await ui.click("button", "Continue");
    await ui.text("Configure Accounts");
    await look("YNAB: accounts");
    await ui.click("button", "Continue");
    await ui.text("Import Summary");
    await look("YNAB: summary");
    await ui.click("button", "Start Import");
    await ui.role("region", "What was imported:");
    await look("YNAB: imported");
  });

  test("none of them has a serious or critical violation", () => {
    assert.deepEqual(seen, []);
  });
});
