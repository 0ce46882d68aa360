// The sidebar's accounts and the account dialogs, in the real window: creating one account of
// each type, the loan and tracking category rules, closing, reopening, deleting, the remembered
// group state and the collapsed rail.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { Key } from "selenium-webdriver";

import { DEADLINE, invoke, launch, closeCleanly } from "../support/app.js";
import { afresh, createLedger, screen } from "../support/screen.js";

async function value(element) {
  return element.getAttribute("value");
}

async function textOf(ui, element) {
  const text = await ui.driver.executeScript("return arguments[0].textContent", element);
  return text.replace(/\s+/g, " ").trim();
}

// Opens the account dialog and fills it as a person would, leaving it open for the caller.
async function startAccount(ui, { name, type, balance }) {
  await ui.click("button", "Add Account");
  await ui.role("dialog", "New Account");
  await ui.fill("Account Name", name);
  await ui.click("button", new RegExp(`^${type}\\b`));
  if (balance !== undefined) await ui.fill("Opening Balance", balance);
}

// The field takes the ledger's digits once the ledger's details are read.
async function placeholderIs(ui, label, expected) {
  await ui.driver.wait(
    afresh(async () => (await (await ui.label(label)).getAttribute("placeholder")) === expected),
    DEADLINE,
    `placeholder of ${label} is ${expected}`,
  );
}

async function submitAccount(ui) {
  await ui.click("button", "Create");
  await ui.gone("role", "dialog", "New Account");
}

// The pointer comes from outside the element, so that its entry is seen even when the element
// slid under a resting pointer (the rail appears where the collapse button was).
async function hover(ui, element) {
  await ui.driver.actions().move({ x: 1, y: 1 }).move({ origin: element }).perform();
}

// The row's menu button shows while the pointer is over the row.
async function openAccountMenu(ui, name) {
  const row = await ui.role("button", new RegExp(`^${name} `));
  await hover(ui, row);
  await ui.click("button", `Account menu: ${name}`);
  await ui.role("menu");
}

describe("accounts in a euro ledger written 1.234,56", () => {
  let app;
  let ui;
  let ledger;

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
  });

  after(() => closeCleanly(app));

  test("creates one account of each type with its opening balance, grouped with totals", async () => {
    await ui.text("No accounts yet");

    await startAccount(ui, { name: "Girokonto", type: "Cash", balance: "1234,56" });
    assert.equal(await value(await ui.label("Opening Balance")), "1.234,56");
    await ui.screenshots("accounts-new-dialog");
    await submitAccount(ui);
    await ui.text("Account created.");

    await startAccount(ui, { name: "Sparbuch", type: "Cash", balance: "0,44" });
    await submitAccount(ui);
    await startAccount(ui, { name: "Visa", type: "Credit", balance: "-250,5" });
    await submitAccount(ui);

    // The loan: its category is required, suggested in "Debt Payments" and created on the spot.
    await startAccount(ui, { name: "Car", type: "Loan" });
    await ui.text("Payments to this loan will be budgeted against this category.");
    await ui.click("button", "Create");
    await ui.text("Loan accounts require a payment category.");

    const groups = await invoke(app.driver, "category_group_list", { ledgerId: ledger.id });
    assert.ok(
      groups.value.some((g) => g.name === "Debt Payments"),
      JSON.stringify(groups.value.map((g) => g.name)),
    );
    await ui.click("button", "Payment Category");
    await ui.role("option", "Loan Payment");
    await ui.screenshots("accounts-category-picker");
    await ui.clickSettled("option", "Create category...");
    assert.equal(await value(await ui.label("Payment Category Name")), "Car Payment");
    assert.equal(await textOf(ui, await ui.label("Payment Category Group")), "Debt Payments");
    await ui.screenshots("accounts-category-create-form");
    await ui.clickSettled("button", "Create category");
    await ui.gone("role", "button", "Create category");
    await ui.text("Debt Payments / Car Payment");

    // A lone minus sign is no number; Enter sends the form before the field tidies it away.
    const balance = await ui.fill("Opening Balance", "-");
    await balance.sendKeys(Key.ENTER);
    await ui.text("Opening balance must be a number.");
    await ui.fill("Opening Balance", "-10000");
    await submitAccount(ui);

    const categories = await invoke(app.driver, "category_group_list", { ledgerId: ledger.id });
    const debt = categories.value.find((g) => g.name === "Debt Payments");
    const created = debt.categories.find((c) => c.name === "Car Payment");
    assert.ok(created, "the category was created in Debt Payments");
    const accounts = await invoke(app.driver, "account_list", { ledgerId: ledger.id });
    const car = accounts.value.find((a) => a.name === "Car");
    assert.equal(car.transfer_category_id, created.id);
    assert.equal(car.current_balance_minor, -1000000);

    // The tracking account takes an existing category found by searching.
    await startAccount(ui, { name: "Depot", type: "Tracking", balance: "5000" });
    await ui.click("button", "Contribution Category");
    await (await ui.label("Search categories")).sendKeys("invest");
    await ui.gone("role", "option", "Groceries");
    await ui.clickSettled("option", "Investment Contributions");
    await ui.text("Investments / Investment Contributions");
    await submitAccount(ui);

    await ui.role("button", "CASH 1.235,00 €");
    await ui.role("button", "Girokonto 1.234,56 €");
    await ui.role("button", "Sparbuch 0,44 €");
    await ui.role("button", "CREDIT -250,50 €");
    await ui.role("button", "LOAN -10.000,00 €");
    await ui.role("button", "TRACKING 5.000,00 €");
    const order = await app.driver.executeScript(`
      return Array.from(document.querySelectorAll("aside section > button"))
        .map((b) => b.textContent.split(" ")[0].replace(/[^A-Z]/g, ""));`);
    assert.deepEqual(order, ["CASH", "CREDIT", "LOAN", "TRACKING"]);
    await ui.screenshots("accounts-sidebar");
  });

  test("renames an account; the fixed type and category show read-only", async () => {
    await openAccountMenu(ui, "Car");
    await ui.clickSettled("menuitem", "Edit");
    await ui.role("dialog", "Edit Account");
    await ui.text("Account type cannot be changed after creation.");
    await ui.text("Payment category cannot be changed after creation.");
    await ui.text("Debt Payments / Car Payment");
    await ui.screenshots("accounts-edit-dialog");
    const name = await ui.fill("Account Name", "Car Loan");
    await name.sendKeys(Key.ENTER);
    await ui.gone("role", "dialog", "Edit Account");
    await ui.text("Account updated.");
    await ui.role("button", "Car Loan -10.000,00 €");
  });

  test("closes an account into the Closed section and reopens it", async () => {
    await openAccountMenu(ui, "Visa");
    // Resizing the window for the screenshots closes the menu.
    await ui.screenshots("accounts-row-menu");
    await openAccountMenu(ui, "Visa");
    await ui.clickSettled("menuitem", "Close");
    await ui.role("dialog", "Close account");
    await ui.text("Current balance -250,50 €");
    await ui.screenshots("accounts-close-dialog");
    await ui.click("button", "Close");
    await ui.gone("role", "dialog", "Close account");
    await ui.text("Account closed.");

    await ui.role("button", "CLOSED 1");
    await ui.role("button", "Visa -250,50 €");
    await ui.gone("role", "button", /^CREDIT/);
    await ui.screenshots("accounts-sidebar-closed");

    await openAccountMenu(ui, "Visa");
    await ui.clickSettled("menuitem", "Reopen");
    await ui.role("dialog", "Reopen account");
    await ui.text(/Transactions can be added and edited again\./);
    await ui.screenshots("accounts-reopen-dialog");
    await ui.click("button", "Reopen");
    await ui.gone("role", "dialog", "Reopen account");
    await ui.text("Account reopened.");
    await ui.gone("role", "button", /^CLOSED/);
    await ui.role("button", "CREDIT -250,50 €");
  });

  test("deletes an account with the core's counts and leaves its register for all accounts", async () => {
    const accounts = (await invoke(app.driver, "account_list", { ledgerId: ledger.id })).value;
    const giro = accounts.find((a) => a.name === "Girokonto");
    const spar = accounts.find((a) => a.name === "Sparbuch");
    const transfer = await invoke(app.driver, "transaction_create_transfer", {
      ledgerId: ledger.id,
      input: {
        from_account_id: spar.id,
        to_account_id: giro.id,
        amount_minor: 44,
        date: new Date().toISOString().slice(0, 10),
      },
    });
    assert.equal(transfer.ok, true, JSON.stringify(transfer.value));
    const info = await invoke(app.driver, "account_deletion_info", { id: giro.id });
    assert.deepEqual(info.value, {
      transaction_count: 2,
      paired_transaction_count: 1,
      recurring_rule_count: 0,
    });

    await ui.click("button", "Girokonto 1.235,00 €");
    await ui.waitForPath(`/accounts/${giro.id}`);
    await openAccountMenu(ui, "Girokonto");
    await ui.clickSettled("menuitem", "Delete permanently");
    await ui.role("dialog", 'Permanently delete "Girokonto"?');
    await ui.text("Transactions in this account 2");
    await ui.text("Matching transfer transactions in other accounts 1");
    await ui.text("Recurring schedules 0");
    await ui.screenshots("accounts-delete-dialog");
    await ui.click("button", "Delete account");
    await ui.gone("role", "dialog", 'Permanently delete "Girokonto"?');
    await ui.text('"Girokonto" was permanently deleted.');
    await ui.waitForPath("/accounts/all");
    await ui.gone("role", "button", /^Girokonto /);
    // The transfer's other half went with it.
    await ui.role("button", "CASH 0,44 €");
  });

  test("a collapsed Credit group stays collapsed after a reload", async () => {
    await ui.role("button", "Visa -250,50 €");
    const credit = await ui.click("button", "CREDIT -250,50 €");
    assert.equal(await credit.getAttribute("aria-expanded"), "false");
    await ui.gone("role", "button", /^Visa /);
    const stored = await app.driver.executeScript(
      'return localStorage.getItem("sidebar-account-groups-collapsed")',
    );
    assert.deepEqual(JSON.parse(stored), { credit: true });

    // A closed account, to see its section open by default after the reload.
    await openAccountMenu(ui, "Depot");
    await ui.clickSettled("menuitem", "Close");
    await ui.click("button", "Close");
    await ui.role("button", "CLOSED 1");

    await app.driver.navigate().refresh();
    const again = await ui.role("button", "CREDIT -250,50 €");
    assert.equal(await again.getAttribute("aria-expanded"), "false");
    assert.equal(await ui.query("role", "button", /^Visa /), null);
    const closed = await ui.role("button", "CLOSED 1");
    assert.equal(await closed.getAttribute("aria-expanded"), "true");
    await ui.role("button", "Depot 5.000,00 €");

    await ui.click("button", "CREDIT -250,50 €");
    await ui.role("button", "Visa -250,50 €");
  });

  test("the collapsed rail shows one icon per type and lists a type's accounts", async () => {
    await ui.click("button", "Collapse sidebar");
    const cash = await ui.role("button", "Cash accounts");
    await ui.role("button", "Credit accounts");
    await ui.role("button", "Loan accounts");
    // The only tracking account is closed.
    assert.equal(await ui.query("role", "button", "Tracking accounts"), null);

    // Resting on an icon opens its popover; a click on it closes and opens it again.
    await hover(ui, cash);
    await ui.role("dialog");
    await ui.text("CASH 0,44 €");
    await cash.click();
    await ui.gone("text", "CASH 0,44 €");
    await cash.click();
    await ui.text("CASH 0,44 €");
    await ui.role("button", "Sparbuch 0,44 €");
    await ui.screenshots("accounts-rail-popover");

    // Moving over to the credit icon while the cash popover is open switches at once.
    await hover(ui, await ui.role("button", "Credit accounts"));
    await ui.text("CREDIT -250,50 €");
    await ui.gone("text", "CASH 0,44 €");

    await hover(ui, cash);
    await ui.text("CASH 0,44 €");
    await ui.clickSettled("button", "Sparbuch 0,44 €");
    const accounts = (await invoke(app.driver, "account_list", { ledgerId: ledger.id })).value;
    await ui.waitForPath(`/accounts/${accounts.find((a) => a.name === "Sparbuch").id}`);
    await ui.gone("text", "CASH 0,44 €");

    await ui.click("button", "Expand sidebar");
    await ui.role("button", "CASH 0,44 €");
  });

  test("in a new budget, an opening balance added from the sidebar is at once available to budget", async () => {
    const fresh = await createLedger(app.driver, {
      name: "Neu",
      currency: "EUR",
      dateFormat: "DMY",
      numberFormat: "dot_comma",
    });
    await ui.openLedger(fresh.id);
    await ui.role("button", "Switch budget: Neu");
    const now = new Date();
    const title = `${now.toLocaleString("en-US", { month: "short" }).toUpperCase()} ${now.getFullYear()}`;
    const available = () =>
      ui.driver.executeScript(
        `const h = [...document.querySelectorAll('[role="columnheader"]')]
           .find((c) => c.querySelector("h2")?.innerText.trim() === arguments[0]);
         return h ? h.innerText.split("\\n").map((l) => l.replace(/\\s+/g, " ").trim()).filter(Boolean).slice(1, 3) : null;`,
        title,
      );
    const shows = async (amount) => {
      let last;
      await ui.driver
        .wait(
          async () => {
            last = await available();
            return JSON.stringify(last) === JSON.stringify([amount, "Available to Budget"]);
          },
          DEADLINE,
          `${title} shows ${amount} Available to Budget`,
        )
        .catch((error) => {
          throw new Error(`${error.message} (last: ${JSON.stringify(last)})`);
        });
    };
    await shows("0,00 €");

    await startAccount(ui, { name: "Everyday Checking", type: "Cash", balance: "2500" });
    await submitAccount(ui);
    await ui.role("button", "Everyday Checking 2.500,00 €");
    // Still the budget screen: no reload and no navigation brings the figure.
    await ui.waitForPath("/budget");
    await shows("2.500,00 €");
    await ui.screenshots("accounts-first-account-on-budget");
  });
});

describe("accounts in currencies with no and with three decimals", () => {
  let app;
  let ui;

  before(async () => {
    app = await launch();
    ui = screen(app.driver);
  });

  after(() => closeCleanly(app));

  test("yen amounts show no decimals", async () => {
    const ledger = await createLedger(app.driver, { name: "Tokyo", currency: "JPY" });
    await ui.openLedger(ledger.id);
    await ui.role("button", "Switch budget: Tokyo");
    await ui.text("No accounts yet");
    await startAccount(ui, { name: "Wallet", type: "Cash" });
    await placeholderIs(ui, "Opening Balance", "0");
    await ui.fill("Opening Balance", "12.5");
    assert.equal(await value(await ui.label("Opening Balance")), "125");
    await ui.fill("Opening Balance", "1500");
    await submitAccount(ui);
    await ui.role("button", "CASH ¥1,500");
    await ui.role("button", "Wallet ¥1,500");
    const accounts = await invoke(app.driver, "account_list", { ledgerId: ledger.id });
    assert.equal(accounts.value[0].current_balance_minor, 1500);
  });

  test("dinar amounts keep three decimals", async () => {
    const ledger = await createLedger(app.driver, { name: "Kuwait", currency: "KWD" });
    await ui.openLedger(ledger.id);
    await ui.role("button", "Switch budget: Kuwait");
    await ui.text("No accounts yet");
    await startAccount(ui, { name: "Bank", type: "Cash" });
    await placeholderIs(ui, "Opening Balance", "0.000");
    await ui.fill("Opening Balance", "12.345");
    assert.equal(await value(await ui.label("Opening Balance")), "12.345");
    await submitAccount(ui);
    await ui.role("button", /^CASH KWD\s12\.345$/);
    await ui.role("button", /^Bank KWD\s12\.345$/);
    const accounts = await invoke(app.driver, "account_list", { ledgerId: ledger.id });
    assert.equal(accounts.value[0].current_balance_minor, 12345);
  });
});
