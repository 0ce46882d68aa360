// The bank CSV import from the register and the YNAB import wizard in the real window. Files are
// "picked" through the test service mode's queue of file-dialog answers, one per dialog opened.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { DEADLINE, closeCleanly, invokeOk, launch, roundTrip, tempDir } from "../support/app.js";
import { afresh, createLedger, screen } from "../support/screen.js";

function writeFiles(files) {
  const dir = tempDir();
  const paths = {};
  for (const [name, text] of Object.entries(files)) {
    paths[name] = path.join(dir, name);
    fs.writeFileSync(paths[name], text);
  }
  return paths;
}

const squash = (text) => text.replace(/\s+/g, " ").trim();

// WebKit's own element text runs blocks together; the page's innerText keeps them apart.
async function textOf(ui, element) {
  return squash(await ui.driver.executeScript("return arguments[0].innerText", element));
}

async function dialogText(ui) {
  return textOf(ui, await ui.role("dialog"));
}

describe("bank CSV import from the register", () => {
  // One row lacks a payee and one has an amount no bank writes: both are repaired and counted.
  const files = writeFiles({
    "bank.csv": [
      "Date,Description,Amount,Memo",
      "01/22/2024,Coffee Shop,-4.50,Latte",
      "01/15/2024,,100.00,",
      "01/20/2024,Grocer,abc,weekly",
      "",
    ].join("\n"),
    "notes.csv": "Colour,Size\nred,2\n",
  });
  let app;
  let ui;
  let ledger;
  let checking;

  before(async () => {
    app = await launch({
      env: {
        QUILLMARSH_TEST_FILE_PICKS: [files["bank.csv"], files["bank.csv"], files["notes.csv"]].join(
          ":",
        ),
      },
    });
    ui = screen(app.driver);
    ledger = await createLedger(app.driver, { name: "Imports" });
    checking = await invokeOk(app.driver, "account_create", {
      ledgerId: ledger.id,
      input: { name: "Everyday Checking", account_type: "cash", opening_balance_minor: 0 },
    });
  });

  after(async () => closeCleanly(app));

  test("the all-accounts view imports into the only open account", async () => {
    await ui.openLedger(ledger.id, "/accounts/all");
    await ui.click("button", "Import from File");
    await ui.text("Preview");
    const select = await ui.role("combobox", "Destination account");
    assert.equal(await select.isEnabled(), false);
    assert.equal(
      await app.driver.executeScript("return arguments[0].textContent.trim()", select),
      "Everyday Checking",
    );
    assert.equal(await (await ui.role("button", "Import Transactions")).isEnabled(), true);
    await ui.click("button", "Cancel");
    await ui.gone("role", "dialog");
  });

  test("previews the file, shows the corrections and imports it with a toast", async () => {
    await ui.openLedger(ledger.id, `/accounts/${checking.id}`);
    await ui.click("button", "Import from File");
    await ui.text("This file contains 3 transactions dating back to 01/15/2024.");
    const text = await dialogText(ui);
    assert.match(text, /3 transactions will be imported from bank\.csv into/);
    assert.match(text, /Data Quality Corrections/);
    assert.match(text, /1 transaction has empty payee \(will use 'Unknown'\)/);
    assert.match(text, /1 transaction has invalid amount \(will use 0\)/);
    assert.match(text, /DATE PAYEE MEMO AMOUNT/);
    assert.match(text, /01\/22\/2024 Coffee Shop Latte -\$4\.50/);
    assert.match(text, /01\/15\/2024 Unknown — \+\$100\.00/);
    assert.match(text, /01\/20\/2024 Grocer weekly \$0\.00/);
    assert.doesNotMatch(text, /more transaction/);
    await ui.screenshots("csv-import-dialog");

    await ui.click("button", "Import Transactions");
    await ui.text("Import Complete");
    await ui.text(
      "3 transactions imported successfully • Corrections: 1 transaction corrected with payee 'Unknown', 1 transaction corrected with 0 amount",
    );
    await ui.gone("role", "dialog");
    await ui.text("Coffee Shop");
    await ui.screenshots("csv-import-toast");

    const rows = (
      await invokeOk(app.driver, "transaction_list", {
        ledgerId: ledger.id,
        accountId: checking.id,
      })
    ).transactions;
    assert.deepEqual(
      rows
        .filter((r) => r.import_id)
        .map((r) => [r.date, r.payee, r.amount_minor])
        .sort(),
      [
        ["2024-01-15", "Unknown", 10000],
        ["2024-01-20", "Grocer", 0],
        ["2024-01-22", "Coffee Shop", -450],
      ],
    );
  });

  test("a file without the needed columns is refused with the hint and cannot be imported", async () => {
    await ui.click("button", "Import from File");
    await ui.text("Ensure the CSV has recognizable date, payee, and amount columns.");
    const text = await dialogText(ui);
    assert.match(text, /Cannot detect required columns \(date, payee, amount\) in CSV/);
    assert.match(text, /Ensure the CSV has recognizable date, payee, and amount columns\./);
    assert.equal(await (await ui.role("button", "Import Transactions")).isEnabled(), false);
    await ui.screenshots("csv-import-refused");
    await ui.click("button", "Cancel");
    await ui.gone("role", "dialog");
  });

  test("a cancelled file dialog opens nothing", async () => {
    // The queue of picked files is empty now: the dialog answers as if cancelled.
    await ui.click("button", "Import from File");
    // The click sent the request for a file; once a later call comes back the empty answer has
    // reached the page, and once the page has settled it has drawn whatever that answer opens.
    await roundTrip(app.driver);
    await ui.settled();
    assert.equal(await ui.query("role", "dialog"), null);
  });
});

describe("YNAB import wizard", () => {
  const register = [
    `"Account","Flag","Date","Payee","Category Group/Category","Category Group","Category","Memo","Outflow","Inflow","Cleared"`,
    `"Checking","","01/01/2024","Starting Balance","Inflow: Ready to Assign","Inflow","Ready to Assign","","$0.00","$2,000.00","Cleared"`,
    `"Car Loan","","01/01/2024","Starting Balance","","","","","$8,000.00","$0.00","Cleared"`,
    `"Checking","","01/05/2024","Grocer","Everyday: Groceries","Everyday","Groceries","weekly","$45.20","$0.00","Cleared"`,
    `"Checking","","01/10/2024","Transfer : Car Loan","","","","","$300.00","$0.00","Cleared"`,
    `"Car Loan","","01/10/2024","Transfer : Checking","","","","","$0.00","$300.00","Cleared"`,
    `"Checking","","02/03/2024","Power Co","Bills: Electricity","Bills","Electricity","","$80.00","$0.00","Cleared"`,
    `"Checking","","13/45/2024","Bad Row","Bills: Electricity","Bills","Electricity","","$1.00","$0.00","Cleared"`,
    "",
  ].join("\n");
  const plan = [
    `"Month","Category Group/Category","Category Group","Category","Assigned","Activity","Available"`,
    `"Jan 2024","Bills: Electricity","Bills","Electricity","$80.00","-$80.00","$0.00"`,
    `"Jan 2024","Everyday: Groceries","Everyday","Groceries","$200.00","-$45.20","$154.80"`,
    `"Jan 2024","Debts: Car Payment","Debts","Car Payment","$300.00","$0.00","$300.00"`,
    `"Feb 2024","Bills: Electricity","Bills","Electricity","$0.00","$0.00","$0.00"`,
    `"Jan 2024","Credit Card Payments: Visa","Credit Card Payments","Visa","$0.00","$0.00","$0.00"`,
    "",
  ].join("\n");
  const files = writeFiles({
    "register.txt": register,
    "Register.csv": register,
    "Plan.csv": plan,
  });
  let app;
  let ui;
  let ledger;

  before(async () => {
    app = await launch({
      env: {
        QUILLMARSH_TEST_FILE_PICKS: [
          files["register.txt"],
          files["Register.csv"],
          files["Plan.csv"],
          // Picked again after the refused import below.
          files["Register.csv"],
          files["Plan.csv"],
        ].join(":"),
      },
    });
    ui = screen(app.driver);
    ledger = await invokeOk(app.driver, "ledger_create", {
      input: {
        name: "From YNAB",
        description: null,
        currency: "USD",
        date_format: "MDY",
        number_format: "comma_dot",
      },
      setupMethod: "ynab",
    });
    await ui.openLedger(ledger.id, "/import/ynab");
  });

  after(async () => closeCleanly(app));

  test("upload: refuses a .txt file, then parses both exports and reports the counts", async () => {
    await ui.role("heading", "Import from YNAB");
    await ui.text("Upload YNAB Export Files");
    await ui.text("Choose both your `Plan.csv` and `Register.csv` files exported from YNAB.");
    await ui.screenshots("ynab-upload");

    await ui.click("button", "Register.csv");
    await ui.text("File must be a .csv or .tsv file");
    await ui.text("register.txt");
    assert.equal(await (await ui.role("button", "Parse Files")).isEnabled(), false);
    await ui.screenshots("ynab-upload-refused");

    await ui.click("button", "Register.csv");
    await ui.gone("text", "File must be a .csv or .tsv file");
    await ui.click("button", "Plan.csv");
    await ui.text("Plan.csv");
    await app.driver.wait(
      afresh(async () => (await ui.role("button", "Parse Files")).isEnabled()),
      DEADLINE,
      "Parse Files enabled",
    );
    await ui.click("button", "Parse Files");

    const registerReport = await textOf(ui, await ui.role("region", "Register.csv parsed"));
    assert.match(registerReport, /6 transactions/);
    assert.match(registerReport, /2 accounts/);
    assert.match(registerReport, /1 rows have issues \(will review before import\)/);
    const planReport = await textOf(ui, await ui.role("region", "Plan.csv parsed"));
    assert.match(planReport, /3 categories/);
    assert.match(planReport, /3 budget entries/);
    await ui.text("1 total issues found. You can review them in the summary step.");
    await ui.screenshots("ynab-upload-parsed");
    await ui.click("button", "Continue");
  });

  test("categories and accounts: the plan's groups, and a loan with its payment category", async () => {
    await ui.text("Review Categories");
    await ui.text(
      "Credit Card Payments category group will be skipped (handled automatically by account transfers).",
    );
    const bills = await textOf(ui, await ui.role("region", "Bills"));
    assert.match(bills, /^Bills ?\(1 categories\) ?Electricity$/);
    assert.equal(await ui.query("role", "region", "Credit Card Payments"), null);
    await ui.screenshots("ynab-categories");
    await ui.click("button", "Continue");

    await ui.text("Configure Accounts");
    const loan = await ui.role("region", "Car Loan");
    assert.match(await textOf(ui, loan), /Mortgages, car loans, personal loans/);
    const category = await ui.role("combobox", "Payment category of Car Loan");
    assert.equal(
      await app.driver.executeScript("return arguments[0].textContent.trim()", category),
      "Debts / Car Payment",
    );
    await ui.screenshots("ynab-accounts");
    await ui.click("button", "Continue");
  });

  test("summary: the counts, the date range, the transfers and the issue", async () => {
    await ui.text("Import Summary");
    await ui.text(
      "This import will add data only to “From YNAB”. Your other Quillmarsh budgets will not be merged into or overwritten.",
    );
    const tile = async (name) => await textOf(ui, await ui.role("group", name));
    assert.match(await tile("Accounts"), /2$/);
    assert.match(await tile("Categories"), /3$/);
    assert.match(await tile("Transactions"), /6$/);
    assert.match(await tile("Budget Entries"), /3$/);
    await ui.text("Jan 1, 2024 - Feb 3, 2024");
    const transfers = await textOf(ui, await ui.role("region", "Transfer Details"));
    assert.match(transfers, /Matched Pairs 1 Unmatched 0 Starting Balances 2/);
    await ui.text("1 row(s) with issues");
    await ui.text("Invalid date '13/45/2024' for format 'MDY'");
    await ui.screenshots("ynab-summary");
  });

  test("a refused import says why, and the wizard starts again from the files", async () => {
    // Something entered in the budget meanwhile: it is no longer empty, so the core refuses.
    const stray = await invokeOk(app.driver, "account_create", {
      ledgerId: ledger.id,
      input: { name: "Stray", account_type: "cash", opening_balance_minor: 0 },
    });
    await ui.click("button", "Start Import");
    await ui.text("Import Failed");
    await ui.text(/YNAB import requires a pristine pending budget/);
    await ui.screenshots("ynab-failure");
    await invokeOk(app.driver, "account_delete", { id: stray.id });

    await ui.click("button", "Try Again");
    await ui.text("Upload YNAB Export Files");
    await ui.click("button", "Register.csv");
    await ui.text("Register.csv");
    await ui.click("button", "Plan.csv");
    await app.driver.wait(
      afresh(async () => (await ui.role("button", "Parse Files")).isEnabled()),
      DEADLINE,
      "Parse Files enabled",
    );
    await ui.click("button", "Parse Files");
    await ui.role("region", "Register.csv parsed");
    await ui.click("button", "Continue");
    await ui.text("Review Categories");
    await ui.click("button", "Continue");
    await ui.text("Configure Accounts");
    await ui.click("button", "Continue");
    await ui.text("Import Summary");
    await ui.click("button", "Start Import");
  });

  test("import: the success view, then the budget", async () => {
    await ui.text("Import Complete!");
    const imported = await textOf(ui, await ui.role("region", "What was imported:"));
    assert.match(imported, /Accounts 2/i);
    assert.match(imported, /Budget entries 3/i);
    const created = await textOf(ui, await ui.role("region", "Transactions created"));
    assert.match(created, /Matched transfer pairs 1/i);
    assert.match(created, /Starting balances 2/i);
    await ui.screenshots("ynab-success");

    await ui.click("button", "Go to From YNAB");
    await ui.waitForPath("/budget");
    await ui.text("Car Loan");
    const accounts = await invokeOk(app.driver, "account_list", { ledgerId: ledger.id });
    assert.deepEqual(accounts.map((a) => [a.name, a.account_type]).sort(), [
      ["Car Loan", "loan"],
      ["Checking", "cash"],
    ]);
  });
});
