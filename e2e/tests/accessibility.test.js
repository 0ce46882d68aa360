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
import { chord, focusOn, press } from "../support/keyboard.js";
import { afresh, screen } from "../support/screen.js";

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
    if (!(await reconcile.isEnabled())) {
      // Clear one row so that there is something to lock.
      await ui.click("button", "Mark transaction cleared");
    }
    await ui.driver.wait(
      afresh(async () => (await ui.role("button", /^Reconcile/)).isEnabled()),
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

  test("no screen has a serious or critical violation", () => {
    assert.deepEqual(findings, []);
  });
});
