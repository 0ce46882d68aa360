// Recurring schedules in the real window: made from the entry form, worked from the register's
// recurring section, seen from both ends of a transfer, and caught up by the due-items sweep
// when a budget is opened.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { Key } from "selenium-webdriver";

import { DEADLINE, closeCleanly, invokeOk, launch } from "../support/app.js";
import { createLedger, screen, screenshotDir } from "../support/screen.js";
import { chord, focusOn, listFocused, optionHighlighted, press } from "../support/keyboard.js";

async function makeAccount(driver, ledgerId, name, openingMinor = 0) {
  return invokeOk(driver, "account_create", {
    ledgerId,
    input: { name, account_type: "cash", opening_balance_minor: openingMinor },
  });
}

// A day `days` away from today in the page's local calendar, as "YYYY-MM-DD".
async function pageDay(driver, days) {
  return driver.executeScript(
    `const d = new Date(); d.setDate(d.getDate() + arguments[0]);
     return [d.getFullYear(), String(d.getMonth() + 1).padStart(2, "0"),
       String(d.getDate()).padStart(2, "0")].join("-");`,
    days,
  );
}

// The same day a month on, as the core steps a monthly schedule that is not month-end.
function monthLater(iso) {
  const [y, m, d] = iso.split("-").map(Number);
  const last = new Date(Date.UTC(y, m + 1, 0)).getUTCDate();
  const next = new Date(Date.UTC(y, m, Math.min(d, last)));
  return next.toISOString().slice(0, 10);
}

const mdy = (iso) => {
  const [y, m, d] = iso.split("-");
  return `${m}/${d}/${y}`;
};

async function shownRows(ui) {
  return ui.driver.executeScript(`
    return Array.from(document.querySelectorAll('[role="table"] [role="row"][tabindex]'))
      .map((row) => row.innerText.replace(/\\s+/g, " ").trim());`);
}

async function rulesOf(driver, ledgerId) {
  return invokeOk(driver, "recurring_transaction_list", { ledgerId });
}

async function openSchedules(ui) {
  const toggle = await ui.role("button", /^Recurring \d+$/);
  if ((await toggle.getAttribute("aria-expanded")) !== "true") await toggle.click();
}

describe("a schedule made from the entry form", () => {
  let app;
  let ui;
  let home;
  let checking;
  let savings;
  let start;

  before(async () => {
    app = await launch();
    ui = screen(app.driver);
    home = await createLedger(app.driver, { name: "Home" });
    checking = await makeAccount(app.driver, home.id, "Checking", 500000);
    savings = await makeAccount(app.driver, home.id, "Savings", 0);
    start = await pageDay(app.driver, 10);
    await ui.openLedger(home.id, `/accounts/${checking.id}`);
    await ui.role("heading", "Checking");
  });

  after(() => closeCleanly(app));

  test("the date field's panel makes a recurring rule and nothing else", async () => {
    await chord(ui, "n");
    await focusOn(ui, "Date");
    await chord(ui, "a");
    await press(ui, mdy(start));
    // "r" with the calendar open switches recurrence on and goes to its interval.
    await press(ui, "r");
    await focusOn(ui, "Repeat interval");
    await ui.text("Repeats every 1 month.");
    const next = monthLater(start);
    await ui.text(`Next: ${mdy(next)} · ${mdy(monthLater(next))}`);
    await ui.screenshots("recurring-panel", {
      reopen: async () => (await ui.label("Date")).click(),
    });

    await (await ui.label("Repeat interval")).click();
    await press(ui, Key.ENTER);
    await focusOn(ui, "Payee");
    await press(ui, "Rent");
    await ui.role("option", "Use typed payee: Rent");
    await press(ui, Key.ARROW_DOWN, Key.ENTER);
    await ui.role("listbox");
    await listFocused(ui);
    await press(ui, "Groc");
    await optionHighlighted(ui, "Groceries");
    await press(ui, Key.ENTER);
    await focusOn(ui, "Memo");
    await press(ui, Key.TAB);
    await focusOn(ui, "Outflow");
    await press(ui, "1200", Key.ENTER);

    await ui.text("Recurring transaction saved.");
    await openSchedules(ui);
    await ui.role("row", new RegExp(`${mdy(start)} Rent Every 1 month Groceries 1,200\\.00`));
    const rows = await shownRows(ui);
    assert.ok(!rows.some((r) => r.includes("Rent")), "no transaction yet: the rule is not due");
    const [rule] = await rulesOf(app.driver, home.id);
    assert.equal(rule.rule_kind, "regular");
    assert.equal(rule.amount_minor, -120000);
    assert.equal(rule.next_date, start);
    await ui.screenshots("recurring-section");
  });

  test("entering the next occurrence early books it and moves the schedule on", async () => {
    await ui.click("button", "Recurring actions for Rent");
    await ui.screenshots("recurring-actions-menu", {
      // A menu left open hides the rest of the page from the finders.
      reopen: async () => {
        if (!(await ui.query("role", "menu")))
          await ui.click("button", "Recurring actions for Rent");
      },
    });
    await ui.clickSettled("menuitem", "Enter transaction");
    await ui.text("Transaction entered and recurring schedule advanced.");
    await ui.role("row", new RegExp(`${mdy(monthLater(start))} Rent Every 1 month`));
    await ui.driver.wait(
      async () => (await shownRows(ui)).some((r) => /Rent Groceries 1,200\.00 3,800\.00/.test(r)),
      DEADLINE,
      "the entered transaction in the register",
    );
  });

  test("editing a schedule changes what it will book next", async () => {
    await ui.click("row", /Rent Every 1 month/);
    await ui.role("row", "Editing Rent");
    await ui.screenshots("recurring-edit");
    const outflow = await ui.label("Outflow");
    await outflow.click();
    await chord(ui, "a");
    await press(ui, "1250", Key.ENTER);
    await ui.text("Recurring transaction updated.");
    await ui.role("row", /Rent Every 1 month Groceries 1,250\.00/);
    const [rule] = await rulesOf(app.driver, home.id);
    assert.equal(rule.amount_minor, -125000);
  });

  test("stopping a schedule asks first, then takes it out of the section", async () => {
    await ui.click("button", "Recurring actions for Rent");
    await ui.click("menuitem", "Stop recurring");
    await ui.role("dialog", /Stop recurring transaction\?/);
    await ui.text(
      "No future transactions will be generated. Transactions already created will stay unchanged.",
    );
    await ui.screenshots("recurring-stop-dialog");
    await ui.click("button", "Stop Recurring");
    await ui.text("Recurring transaction stopped.");
    await ui.gone("role", "rowgroup", "Recurring transactions");
    assert.deepEqual(await rulesOf(app.driver, home.id), []);
    // What it booked stays.
    assert.ok((await shownRows(ui)).some((r) => r.includes("Rent")));
  });

  test("a transfer schedule reads from each end of the transfer", async () => {
    await invokeOk(app.driver, "recurring_transaction_create", {
      ledgerId: home.id,
      input: {
        rule_kind: "transfer",
        source_account_id: checking.id,
        destination_account_id: savings.id,
        category_id: null,
        payee: "",
        memo: null,
        amount_minor: 25000,
        start_date: start,
        interval_count: 2,
        interval_unit: "week",
        existing_transaction_id: null,
      },
    });
    await openSchedules(ui);
    await ui.role("row", /Transfer to Savings Every 2 weeks Transfer 250\.00/);

    await ui.click("button", /^Savings /);
    await ui.role("heading", "Savings");
    await openSchedules(ui);
    // An inflow here: the cell after the empty outflow one.
    await ui.role("row", /Transfer from Checking Every 2 weeks Transfer 250\.00/);
    const cells = await ui.driver.executeScript(
      `const row = Array.from(document.querySelectorAll('[aria-label="Recurring transactions"] [role="row"]'))
         .find((r) => r.textContent.includes("Transfer from Checking"));
       return Array.from(row.querySelectorAll('[role="cell"]')).map((c) => c.textContent.trim());`,
    );
    assert.deepEqual(cells.slice(5, 7), ["", "250.00"]);
    await ui.screenshots("recurring-transfer-destination");

    await ui.click("link", "All Accounts");
    await ui.role("heading", "All Accounts");
    await openSchedules(ui);
    await ui.role("row", /Checking → Savings .*Transfer to Savings Every 2 weeks/);
    await ui.screenshots("recurring-all-accounts");
  });
});

describe("the due-items sweep", () => {
  let app;
  let ui;
  let behind;
  let cash;
  let made;

  before(async () => {
    app = await launch();
    ui = screen(app.driver);
    const first = await createLedger(app.driver, { name: "First" });
    await makeAccount(app.driver, first.id, "Wallet", 1000);
    behind = await createLedger(app.driver, { name: "Behind" });
    cash = await makeAccount(app.driver, behind.id, "Cash", 0);
    // A daily schedule 250 days old: making it books the first 100 days, and each generation
    // after that books at most 100 more.
    made = await invokeOk(app.driver, "recurring_transaction_create", {
      ledgerId: behind.id,
      input: {
        rule_kind: "regular",
        source_account_id: cash.id,
        destination_account_id: null,
        category_id: null,
        payee: "Coffee",
        memo: null,
        amount_minor: -300,
        start_date: await pageDay(app.driver, -250),
        interval_count: 1,
        interval_unit: "day",
        existing_transaction_id: null,
      },
    });
    await ui.openLedger(first.id, "/budget");
    await ui.role("button", "Switch budget: First");
  });

  after(() => closeCleanly(app));

  test("opening a budget generates what fell due, behind its status screen", async () => {
    assert.equal(made.materialization.has_more_due, true);

    // The status screen may last a moment only; the page notes every text it ever shows.
    await app.driver.executeScript(`
      window.__seen = [];
      new MutationObserver(() => window.__seen.push(document.body.innerText))
        .observe(document.body, { childList: true, subtree: true, characterData: true });`);
    await ui.click("button", "Switch budget: First");
    await ui.click("menuitem", "Behind");
    await ui.role("button", "Switch budget: Behind");
    const seen = await app.driver.executeScript("return window.__seen.join('\\n')");
    assert.match(seen, /Updating recurring transactions…/);

    const coffees = async () => {
      const { transactions } = await invokeOk(app.driver, "transaction_list", {
        ledgerId: behind.id,
        accountId: cash.id,
      });
      return transactions.filter((t) => t.payee === "Coffee").length;
    };
    assert.equal(await coffees(), 200);

    // What is still overdue shows in the register, with a way to catch up.
    await ui.click("button", /^Cash /);
    await ui.role("heading", "Cash");
    await openSchedules(ui);
    await ui.text("More overdue recurring transactions remain to be generated.");
    // At this size only: resizing the window would bring the window's focus sweep, which
    // catches up by itself.
    fs.writeFileSync(
      path.join(screenshotDir, "recurring-catch-up-notice-default.png"),
      await app.driver.takeScreenshot(),
      "base64",
    );
    await ui.click("button", "Retry catch-up");
    const tomorrow = await pageDay(app.driver, 1);
    await ui.role("row", new RegExp(`${mdy(tomorrow)} Coffee Every 1 day`));
    await ui.gone("text", "More overdue recurring transactions remain to be generated.");
    assert.equal(await coffees(), 251);
  });
});
