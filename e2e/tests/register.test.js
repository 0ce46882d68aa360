// The account register in the real window: entering, editing and transferring by keyboard, the
// filters, reconciliation and the bulk actions (bench/register-speed.js measures the large
// benchmark ledger).
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { Key } from "selenium-webdriver";

import { DEADLINE, closeCleanly, invokeOk, launch } from "../support/app.js";
import { afresh, createLedger, screen, usable } from "../support/screen.js";
import {
  press,
  chord,
  focusOn,
  listFocused,
  optionHighlighted,
  pageToday,
} from "../support/keyboard.js";

async function rowsOf(driver, ledgerId, accountId) {
  return (await invokeOk(driver, "transaction_list", { ledgerId, accountId })).transactions;
}

async function makeAccount(driver, ledgerId, name, openingMinor = 0, type = "cash") {
  return invokeOk(driver, "account_create", {
    ledgerId,
    input: { name, account_type: type, opening_balance_minor: openingMinor },
  });
}

async function categoryId(driver, ledgerId, name) {
  const groups = await invokeOk(driver, "category_group_list", { ledgerId });
  for (const group of groups) {
    const found = (group.categories ?? []).find((c) => c.name === name);
    if (found) return found.id;
  }
  throw new Error(`no category ${name}`);
}

// The transaction rows on screen (not headers, month headers or entry rows).
async function shownRows(ui) {
  return ui.driver.executeScript(`
    return Array.from(document.querySelectorAll('[role="table"] [role="row"][tabindex]'))
      .map((row) => row.innerText.replace(/\\s+/g, " ").trim());`);
}

// WebKit's own text of a select's trigger is empty (its value sits in a line-clamped box).
async function textContent(ui, element) {
  return ui.driver.executeScript("return arguments[0].textContent.trim()", element);
}

async function cellOf(ui, row, index) {
  return ui.driver.executeScript(
    "return arguments[0].querySelectorAll('[role=\"cell\"]')[arguments[1]];",
    row,
    index,
  );
}

describe("entering and editing in one account", () => {
  let app;
  let ui;
  let home;
  let checking;

  before(async () => {
    app = await launch();
    ui = screen(app.driver);
    home = await createLedger(app.driver, { name: "Home" });
    checking = await makeAccount(app.driver, home.id, "Checking", 100000);
    await makeAccount(app.driver, home.id, "Savings", 0);
    await ui.openLedger(home.id, "/budget");
    await ui.role("button", "Switch budget: Home");
  });

  after(() => closeCleanly(app));

  test("an outflow typed by keyboard alone shows its running balance and reaches the budget", async () => {
    const groceriesBefore = await (await ui.role("row", "Groceries")).getText();

    await ui.click("button", /^Checking /);
    await ui.waitForPath(`/accounts/${checking.id}`);
    await ui.role("heading", "Checking");
    await ui.role("row", /Starting Balance Available to Budget/);

    await chord(ui, "n");
    await focusOn(ui, "Date");
    await ui.screenshots("register-entry-form", {
      reopen: async () => (await ui.label("Date")).click(),
    });
    await press(ui, Key.ENTER);
    await focusOn(ui, "Payee");
    await press(ui, "Corner Grocer");
    await ui.role("option", "Use typed payee: Corner Grocer");
    await press(ui, Key.ARROW_DOWN, Key.ENTER);
    // The category select opens by itself as the focus arrives from the payee.
    await ui.role("listbox");
    await listFocused(ui);
    await press(ui, "Groc");
    await optionHighlighted(ui, "Groceries");
    await press(ui, Key.ENTER);
    await focusOn(ui, "Memo");
    await press(ui, "weekly", Key.TAB);
    await focusOn(ui, "Outflow");
    await press(ui, "42.50", Key.ENTER);

    const row = await ui.role("row", /Corner Grocer Groceries weekly 42\.50 957\.50/);
    assert.ok(row);
    await ui.screenshots("register-one-account");

    await ui.click("link", "Budget");
    await ui.driver.wait(
      afresh(async () => (await (await ui.role("row", "Groceries")).getText()) !== groceriesBefore),
      DEADLINE,
      "the budget's Groceries row to change",
    );
    assert.match(await (await ui.role("row", "Groceries")).getText(), /42\.50/);
  });

  test("editing the amount in place updates the running balance", async () => {
    await ui.click("button", /^Checking /);
    const row = await ui.role("row", /Corner Grocer/);
    await (await cellOf(ui, row, 5)).click();
    await focusOn(ui, "Outflow");
    await chord(ui, "a");
    await press(ui, "40", Key.ENTER);
    await ui.role("row", /Corner Grocer Groceries weekly 40\.00 960\.00/);
  });

  test("a known payee brings its last category", async () => {
    await chord(ui, "n");
    await focusOn(ui, "Date");
    await press(ui, Key.ENTER, "Corn");
    await ui.role("option", "Corner Grocer");
    await ui.text("Matching payees");
    await press(ui, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ENTER);
    await ui.role("listbox");
    // Escape closes the list and leaves the focus on the select, which shows the payee's last
    // category.
    await press(ui, Key.ESCAPE);
    await focusOn(ui, "Category");
    await ui.driver.wait(
      afresh(async () => (await textContent(ui, await ui.label("Category"))) === "Groceries"),
      DEADLINE,
      "the last category",
    );
    await press(ui, Key.TAB, Key.TAB, "5", Key.ENTER);
    await ui.role("row", /Corner Grocer Groceries 5\.00 955\.00/);
  });

  test("a day-month-year ledger refuses 31/02/2025 and takes 2025-03-07", async () => {
    const ferien = await createLedger(app.driver, {
      name: "Ferien",
      currency: "EUR",
      dateFormat: "DMY",
      numberFormat: "dot_comma",
    });
    const konto = await makeAccount(app.driver, ferien.id, "Konto", 50000);
    await ui.openLedger(ferien.id, `/accounts/${konto.id}`);
    await ui.role("heading", "Konto");

    await chord(ui, "n");
    await focusOn(ui, "Date");
    assert.equal(await (await ui.label("Date")).getAttribute("placeholder"), "DD/MM/YYYY");
    await chord(ui, "a");
    await press(ui, "31/02/2025", Key.ESCAPE, Key.TAB);
    await focusOn(ui, "Payee");
    await press(ui, "Bakery", Key.TAB);
    await ui.role("listbox");
    await listFocused(ui);
    await press(ui, "Din");
    await optionHighlighted(ui, "Dining Out");
    await press(ui, Key.ENTER);
    await focusOn(ui, "Memo");
    await press(ui, Key.TAB, "12,5", Key.ENTER);
    await ui.text("Invalid date format");

    await (await ui.label("Date")).click();
    await chord(ui, "a");
    await press(ui, "2025-03-07", Key.ESCAPE);
    assert.equal(await (await ui.label("Date")).getAttribute("value"), "2025-03-07");
    await press(ui, Key.TAB);
    await focusOn(ui, "Payee");
    assert.equal(await (await ui.label("Date")).getAttribute("value"), "07/03/2025");
    await press(ui, Key.ENTER);
    // Dated before the opening row, so its running balance is the outflow alone.
    await ui.role("row", /07\/03\/2025 Bakery Dining Out 12,50 -12,50/);
    const saved = (await rowsOf(app.driver, ferien.id, konto.id)).find((r) => r.payee === "Bakery");
    assert.equal(saved.date, "2025-03-07");
    assert.equal(saved.amount_minor, -1250);
  });
});

describe("transfers from the entry form", () => {
  let app;
  let ui;
  let ledger;
  let a;
  let b;

  before(async () => {
    app = await launch();
    ui = screen(app.driver);
    ledger = await createLedger(app.driver, { name: "Pairs" });
    a = await makeAccount(app.driver, ledger.id, "Everyday", 100000);
    b = await makeAccount(app.driver, ledger.id, "Reserve", 0);
    await ui.openLedger(ledger.id, `/accounts/${a.id}`);
    await ui.role("heading", "Everyday");
  });

  after(() => closeCleanly(app));

  async function transferTo(name, field, amount) {
    await chord(ui, "n");
    await focusOn(ui, "Date");
    await press(ui, Key.ENTER, name.slice(0, 3));
    await ui.role("option", `Transfer to ${name}`);
    // Typed payee first, then the matching transfer target.
    await press(ui, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ENTER);
    await focusOn(ui, "Memo");
    assert.equal(await (await ui.label("Payee")).getAttribute("value"), `Transfer: ${name}`);
    await ui.role("textbox", "Category");
    await press(ui, Key.TAB);
    if (field === "Inflow") await press(ui, Key.TAB);
    await focusOn(ui, field);
    await press(ui, amount, Key.ENTER);
  }

  test("an outflow to a transfer payee moves money out of this account, an inflow into it", async () => {
    await transferTo("Reserve", "Outflow", "25.00");
    await ui.role("row", /Transfer: Reserve Transfer 25\.00 975\.00/);
    let mine = await rowsOf(app.driver, ledger.id, a.id);
    const out = mine.find((r) => r.transfer_pair_id && r.amount_minor < 0);
    assert.equal(out.amount_minor, -2500);
    assert.equal(out.transfer_account_id, b.id);

    await transferTo("Reserve", "Inflow", "10");
    await ui.role("row", /Transfer: Reserve Transfer 10\.00 985\.00/);
    mine = await rowsOf(app.driver, ledger.id, a.id);
    const back = mine.find((r) => r.transfer_pair_id && r.amount_minor > 0);
    assert.equal(back.amount_minor, 1000);

    const theirs = await rowsOf(app.driver, ledger.id, b.id);
    assert.deepEqual(
      theirs
        .filter((r) => r.transfer_pair_id)
        .map((r) => r.amount_minor)
        .sort(),
      [-1000, 2500],
    );
    await ui.click("button", /^Reserve /);
    await ui.role("heading", "Reserve");
    await ui.role("row", /Transfer: Everyday Transfer 25\.00 25\.00/);
    await ui.role("row", /Transfer: Everyday Transfer 10\.00 15\.00/);
  });

  test("clearing the transfer label makes a regular row, once it has a category", async () => {
    await ui.click("button", /^Everyday /);
    const row = await ui.role("row", /Transfer: Reserve Transfer 25\.00/);
    await (await cellOf(ui, row, 2)).click();
    await focusOn(ui, "Payee");
    await ui.click("button", "Convert transfer to regular transaction");
    await ui.role("option", "Transfer to account");
    await press(ui, "Landlord");
    await press(ui, Key.ENTER);
    await ui.text("Category is required");

    await ui.click("combobox", "Category");
    await ui.click("option", "Rent / Mortgage");
    await focusOn(ui, "Memo");
    await press(ui, Key.ENTER);
    await ui.role("row", /Landlord Rent \/ Mortgage 25\.00/);

    const mine = await rowsOf(app.driver, ledger.id, a.id);
    const landlord = mine.find((r) => r.payee === "Landlord");
    assert.equal(landlord.transfer_pair_id, null);
    assert.equal(landlord.amount_minor, -2500);
    const theirs = await rowsOf(app.driver, ledger.id, b.id);
    assert.equal(theirs.filter((r) => r.transfer_pair_id).length, 1);
  });
});

function shiftMonth(iso, delta, day) {
  const [y, m] = iso.split("-").map(Number);
  const index = y * 12 + (m - 1) + delta;
  const year = Math.floor(index / 12);
  const month = (index % 12) + 1;
  const last = new Date(Date.UTC(year, month, 0)).getUTCDate();
  const d = day === "last" ? last : Math.min(day, last);
  return `${year}-${String(month).padStart(2, "0")}-${String(d).padStart(2, "0")}`;
}

describe("filters, reconciliation and bulk actions", () => {
  let app;
  let ui;
  let ledger;
  let daily;
  let vault;
  let today;
  const dates = {};

  before(async () => {
    app = await launch();
    ui = screen(app.driver);
    ledger = await createLedger(app.driver, { name: "Filters" });
    daily = await makeAccount(app.driver, ledger.id, "Daily", 0);
    vault = await makeAccount(app.driver, ledger.id, "Vault", 0);
    today = await pageToday(app.driver);
    Object.assign(dates, {
      Cafe: today,
      "Month End": shiftMonth(today, 0, "last"),
      Early: shiftMonth(today, -2, 1),
      Old: shiftMonth(today, -3, 15),
      Ancient: `${Number(today.slice(0, 4)) - 1}-01-10`,
      Mystery: today,
    });
    const categories = {
      Cafe: "Dining Out",
      "Month End": "Groceries",
      Early: "Groceries",
      Old: "Utilities",
      Ancient: "Utilities",
    };
    const amounts = {
      Cafe: -500,
      "Month End": -1000,
      Early: -300,
      Old: -200,
      Ancient: -100,
      Mystery: -50,
    };
    for (const payee of Object.keys(dates)) {
      await invokeOk(app.driver, "transaction_create_regular", {
        ledgerId: ledger.id,
        input: {
          account_id: daily.id,
          category_id: categories[payee]
            ? await categoryId(app.driver, ledger.id, categories[payee])
            : null,
          payee,
          amount_minor: amounts[payee],
          date: dates[payee],
        },
      });
    }
    await ui.openLedger(ledger.id, `/accounts/${daily.id}`);
    await ui.role("heading", "Daily");
    await ui.role("row", /Ancient/);
  });

  after(() => closeCleanly(app));

  async function payeesShown() {
    const rows = await shownRows(ui);
    return Object.keys(dates)
      .concat("Starting Balance")
      .filter((payee) => rows.some((r) => r.includes(` ${payee} `)))
      .sort();
  }

  function expectedBetween(from, to) {
    return Object.entries(dates)
      .filter(([, date]) => date >= from && date <= to)
      .map(([payee]) => payee)
      .concat(today >= from && today <= to ? ["Starting Balance"] : [])
      .sort();
  }

  test("the date tabs and a one-day custom range keep the rows of their days", async () => {
    const year = today.slice(0, 4);
    const tabs = [
      ["This Month", expectedBetween(shiftMonth(today, 0, 1), shiftMonth(today, 0, "last"))],
      ["3 Months", expectedBetween(shiftMonth(today, -2, 1), shiftMonth(today, 0, "last"))],
      ["This Year", expectedBetween(`${year}-01-01`, `${year}-12-31`)],
      ["All Dates", expectedBetween("0000-01-01", "9999-12-31")],
    ];
    for (const [tab, expected] of tabs) {
      await ui.click("tab", tab);
      await ui.driver.wait(
        async () => JSON.stringify(await payeesShown()) === JSON.stringify(expected),
        DEADLINE,
        `${tab}: ${expected.join(", ")}`,
      );
    }

    await ui.click("tab", "Custom");
    await ui.role("button", "Apply");
    for (let i = 0; i < 2; i++) await ui.click("button", /Previous Month/);
    const day = await ui.driver.executeScript(
      `return document.querySelector('[data-day="${dates.Early}"]');`,
    );
    await day.click();
    await ui.screenshots("register-custom-range", {
      reopen: async () => {
        if (!(await ui.query("role", "button", "Apply"))) await ui.click("tab", /Custom|-/);
      },
    });
    await ui.clickSettled("button", "Apply");
    await ui.gone("role", "button", "Apply");
    const shown = await payeesShown();
    assert.deepEqual(shown, expectedBetween(dates.Early, dates.Early));
    await ui.role("tab", / - /);
    await ui.click("tab", "All Dates");
  });

  test("the uncategorised toggle counts the whole account, whatever the search shows", async () => {
    await ui.role("button", "Uncategorized transactions (1)");
    await ui.fill("Search transactions", "zzz");
    await ui.text("No transactions match your current filters");
    await ui.role("button", "Uncategorized transactions (1)");
    await ui.click("button", "Clear search");
    await ui.role("row", /Ancient/);
    await ui.click("button", "Uncategorized transactions (1)");
    await ui.driver.wait(
      async () => JSON.stringify(await payeesShown()) === JSON.stringify(["Mystery"]),
      DEADLINE,
      "only the uncategorised row",
    );
    await ui.click("button", "Uncategorized transactions (1)");
    await ui.role("row", /Ancient/);
  });

  test("reconciling locks the cleared rows, with singular and plural sentences", async () => {
    const reconcile = await ui.role("button", "Reconcile");
    assert.equal(await usable(reconcile), false);
    const cafe = await ui.role("row", /Cafe/);
    await (await cellOf(ui, cafe, 8)).findElement({ css: "button" }).then((b) => b.click());
    await ui.role("row", /Cafe .*Mark transaction uncleared/);
    await ui.driver.wait(() => usable(reconcile), DEADLINE, "Reconcile enabled");
    await reconcile.click();
    await ui.role("dialog", "Reconcile transactions");
    await ui.text("Should match your statement balance. 1 transaction will be locked.");
    await ui.click("button", "Reconcile");
    await ui.text("1 cleared transaction locked");
    await ui.role("row", /Cafe .*Transaction reconciled and locked/);

    for (const payee of ["Month End", "Early"]) {
      const row = await ui.role("row", new RegExp(payee));
      await ui.driver
        .executeScript(
          "return arguments[0].querySelector('[aria-label=\"Mark transaction cleared\"]')",
          row,
        )
        .then((b) => b.click());
      await ui.role("row", new RegExp(`${payee} .*Mark transaction uncleared`));
    }
    // Ctrl+L opens the dialog once the page counts cleared rows to lock, as the enabled button
    // shows, and only while no other dialog is open.
    await ui.driver.wait(
      async () => (await ui.query("role", "button", "Reconcile")) !== null,
      DEADLINE,
    );
    await ui.driver.wait(
      () =>
        ui.driver.executeScript(
          `const button = [...document.querySelectorAll("header button")]
             .find((b) => b.textContent.trim() === "Reconcile");
           return Boolean(button && button.getAttribute("aria-disabled") !== "true") &&
             !document.querySelector('[role="dialog"], [role="alertdialog"]');`,
        ),
      DEADLINE,
      "Reconcile enabled and no dialog open",
    );
    await chord(ui, "l");
    await ui.role("dialog", "Reconcile transactions");
    await ui.text("Should match your statement balance. 2 transactions will be locked.");
    await ui.screenshots("register-reconcile-dialog");
    await ui.click("button", "Cancel");
    await ui.gone("role", "dialog", "Reconcile transactions");
  });

  async function select(payee) {
    const row = await ui.role("row", new RegExp(` ${payee} `));
    await (await cellOf(ui, row, 0)).click();
  }

  test("bulk actions recategorise, move, clear, refuse and delete", async () => {
    await ui.click("link", "All Accounts");
    await ui.role("heading", "All Accounts");
    await ui.role("row", /Daily .*Ancient/);
    await ui.screenshots("register-all-accounts");
    await ui.click("button", "Add Transaction");
    await focusOn(ui, "Date");
    await ui.role("button", "Save & add another");
    await ui.screenshots("register-all-accounts-entry-form");
    await ui.click("button", "Cancel");
    await ui.gone("role", "row", "New transaction");

    await select("Old");
    await select("Ancient");
    await ui.role("toolbar", "Bulk actions");
    await ui.text("2 selected");
    await ui.click("button", "Categorize");
    await ui.fill("Search categories", "dining");
    await ui.role("option", "Dining Out");
    await ui.screenshots("register-bulk-bar", {
      reopen: async () => {
        if (!(await ui.query("role", "option", "Dining Out"))) {
          await ui.click("button", "Categorize");
          await ui.fill("Search categories", "dining");
        }
      },
    });
    await ui.clickSettled("option", "Dining Out");
    await ui.gone("role", "toolbar", "Bulk actions");
    await ui.role("row", / Old Dining Out /);
    await ui.role("row", / Ancient Dining Out /);

    await select("Ancient");
    await ui.click("button", "Move to Account");
    await ui.role("option", "Vault");
    assert.equal(await ui.query("role", "option", "Daily"), null);
    await ui.click("option", "Vault");
    await ui.role("row", /Vault .*Ancient/);

    await select("Old");
    await select("Mystery");
    await ui.click("button", "Mark Cleared");
    await ui.role("row", / Old .*Mark transaction uncleared/);
    await ui.role("row", / Mystery .*Mark transaction uncleared/);
    await ui.text("2 selected");
    await ui.click("button", "Clear selection");
    await ui.gone("role", "toolbar", "Bulk actions");

    // Every open account holds a selected row: nowhere to send them.
    await select("Old");
    await select("Ancient");
    await ui.click("button", "Make Transfer");
    await ui.text("No other accounts available");
    await ui.pressEscape();
    await ui.click("button", "Clear selection");

    // The core refuses a transfer of nothing; the selection stays for another try.
    const vaultOpening = await ui.role("row", /Vault .*Starting Balance/);
    await (await cellOf(ui, vaultOpening, 0)).click();
    await ui.click("button", "Make Transfer");
    await ui.click("option", "Daily");
    await ui.text("Failed to convert to transfer.");
    await ui.text("Amount must be positive");
    await ui.text("1 selected");
    await ui.click("button", "Clear selection");
    // The toast sits over the right end of the bar until it goes.
    await ui.gone("text", "Amount must be positive");

    // A reconciled row asks first; cancelling changes nothing.
    await select("Cafe");
    await ui.click("button", "Categorize");
    await ui.click("option", "Groceries");
    await ui.role("dialog", "Edit reconciled transactions?");
    await ui.screenshots("register-bulk-reconciled");
    await ui.click("button", "Cancel");
    await ui.gone("role", "dialog", "Edit reconciled transactions?");
    await ui.role("row", / Cafe Dining Out /);
    await ui.text("1 selected");

    await invokeOk(app.driver, "transaction_create_transfer", {
      ledgerId: ledger.id,
      input: { from_account_id: daily.id, to_account_id: vault.id, amount_minor: 700, date: today },
    });
    const pair = await ui.role("row", /Daily .*Transfer: Vault/);
    await (await cellOf(ui, pair, 0)).click();
    await ui.text("2 selected");
    await ui.click("button", "Delete 2 transactions");
    await ui.role("dialog", "Delete Transactions");
    await ui.text(
      "This action cannot be undone. Are you sure you want to proceed with the deletion? " +
        "Your selection includes reconciled transactions. The reconciled balance may no longer match your statement. " +
        "Deleting a transfer also deletes its counterpart in the other account. If either side is reconciled, the reconciled balance may no longer match your statement.",
    );
    await ui.screenshots("register-delete-dialog");
    await ui.click("button", "Delete 2 Transactions");
    await ui.gone("role", "row", / Cafe /);
    await ui.gone("role", "row", /Transfer: /);
    const all = (await invokeOk(app.driver, "transaction_list", { ledgerId: ledger.id }))
      .transactions;
    assert.equal(all.filter((r) => r.transfer_pair_id).length, 0);
    assert.equal(all.filter((r) => r.payee === "Cafe").length, 0);
  });
});
