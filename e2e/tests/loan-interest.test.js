// Loan interest in the real window: setting it up with its live estimate, the register's pill and
// banners, the generated postings and their details, a rate change with its preview, a refresh,
// and matching a lender's statement. The core's calendar cannot be fixed from outside, so every
// date of the fixture is counted from the page's today.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { DEADLINE, closeCleanly, invokeOk, launch } from "../support/app.js";
import { pageToday } from "../support/keyboard.js";
import { afresh, createLedger, screen } from "../support/screen.js";

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const LONG_MONTHS = [
  "January",
  "February",
  "March",
  "April",
  "May",
  "June",
  "July",
  "August",
  "September",
  "October",
  "November",
  "December",
];

function monthsBack(today, count) {
  const [year, month] = today.split("-").map(Number);
  const index = year * 12 + (month - 1) - count;
  return { year: Math.floor(index / 12), month: (index % 12) + 1 };
}

const firstDay = ({ year, month }) => `${year}-${String(month).padStart(2, "0")}-01`;
const label = ({ year, month }) => `${LONG_MONTHS[month - 1]} ${year}`;

// A loan needs a category for the payments made to it.
async function makeLoan(driver, ledgerId, name, openingMinor) {
  const groups = await invokeOk(driver, "category_group_list", { ledgerId });
  const category = groups
    .filter((g) => !g.is_system_category_group)
    .flatMap((g) => g.categories ?? [])
    .find((c) => !c.is_system_category);
  return invokeOk(driver, "account_create", {
    ledgerId,
    input: {
      name,
      account_type: "loan",
      opening_balance_minor: openingMinor,
      transfer_category_id: category.id,
    },
  });
}

// Picks a month in the open month picker of the field with that label.
async function chooseMonth(ui, fieldLabel, target, today) {
  await (await ui.label(fieldLabel)).click();
  const shownYear = Number(today.slice(0, 4));
  for (let year = shownYear; year > target.year; year -= 1) {
    await ui.click("button", "Previous year");
  }
  await ui.role("group", `Choose a month in ${target.year}`);
  await ui.click("button", MONTHS[target.month - 1]);
  await ui.gone("role", "group", `Choose a month in ${target.year}`);
}

async function textOf(ui, element) {
  const text = await ui.driver.executeScript("return arguments[0].textContent", element);
  return text.replace(/\s+/g, " ").trim();
}

async function estimateText(ui) {
  return textOf(ui, await ui.role("region", "Estimate"));
}

function interestMemo(today, back) {
  const { year, month } = monthsBack(today, back);
  return `Automatically calculated interest for ${year}-${String(month).padStart(2, "0")}`;
}

// "$1,234.56" or "1,234.56" as 123456.
const minorOf = (text) => Number(text.replace(/[^\d]/g, ""));

// What a register row shows under "Out", in minor units.
async function outflowMinor(ui, row) {
  const text = await ui.driver.executeScript(
    `const row = arguments[0];
     const headers = Array.from(row.closest('[role="table"]').querySelectorAll('[role="columnheader"]'));
     const column = headers.findIndex((h) => h.textContent.trim() === "Out");
     return row.querySelectorAll(':scope > [role="cell"]')[column].textContent;`,
    row,
  );
  return minorOf(text);
}

describe("loan interest on a loan account", () => {
  let app;
  let ui;
  let home;
  let mortgage;
  let car;
  let today;

  before(async () => {
    app = await launch();
    ui = screen(app.driver);
    today = await pageToday(app.driver);
    home = await createLedger(app.driver, { name: "Home" });
    mortgage = await makeLoan(app.driver, home.id, "Mortgage", 0);
    // The debt predates every month that will earn interest.
    await invokeOk(app.driver, "transaction_create_regular", {
      ledgerId: home.id,
      input: {
        account_id: mortgage.id,
        category_id: null,
        payee: "Bank",
        memo: "Loan principal",
        amount_minor: -1_000_000,
        date: firstDay(monthsBack(today, 4)),
      },
    });
    car = await makeLoan(app.driver, home.id, "Car Loan", -100_000);
    await invokeOk(app.driver, "loan_interest_configure", {
      ledgerId: home.id,
      input: {
        account_id: car.id,
        accrual_start_date: firstDay(monthsBack(today, 0)),
        payee: "Loan interest",
        enabled: true,
        initial_rate_micropct: 5_000_000,
      },
    });
    await ui.openLedger(home.id, `/accounts/${mortgage.id}`);
    await ui.role("heading", "Mortgage");
  });

  after(() => closeCleanly(app));

  test("setting up interest estimates while typing, and turning it on adds the months it announced", async () => {
    await ui.click("button", "Set up interest");
    await ui.role("dialog", "Set up interest");
    await ui.text("Quillmarsh will estimate monthly interest for Mortgage.");
    await ui.text("Enter a rate to see what will be added.");
    const picker = `Choose a month in ${today.slice(0, 4)}`;
    await (await ui.label("Start month")).click();
    await ui.role("group", picker);
    await ui.screenshots("loan-interest-month-picker", {
      // A resize may or may not close the popover; a click on its button would toggle it.
      reopen: async () => {
        if (!(await ui.query("role", "group", picker)))
          await (await ui.label("Start month")).click();
        await ui.role("group", picker);
      },
    });
    await ui.pressEscape();
    await ui.gone("role", "group", picker);
    const start = monthsBack(today, 3);
    await chooseMonth(ui, "Start month", start, today);
    assert.equal(await textOf(ui, await ui.label("Start month")), firstDay(start));

    const rate = await ui.fill("Annual rate", "5");
    await ui.text(/^Turning this on will add 3 past interest transactions totaling \$[\d.,]+\.$/);
    const atFive = await estimateText(ui);
    await rate.sendKeys(".5");
    await ui.driver.wait(
      afresh(
        async () => /totaling/.test(await estimateText(ui)) && (await estimateText(ui)) !== atFive,
      ),
      DEADLINE,
      "the estimate to follow the new rate",
    );
    const estimate = await estimateText(ui);
    assert.match(estimate, new RegExp(`${label(monthsBack(today, 0))} estimate · \\$`));
    const [, count, total] = estimate.match(
      /Turning this on will add (\d+) past interest transactions totaling (\$[\d.,]+)\./,
    );
    assert.equal(count, "3");
    await ui.click("button", "How interest is calculated");
    await ui.text(/^monthly_interest_amount = opening_loan_balance × annual_interest_rate/);
    await ui.screenshots("loan-interest-setup-dialog");

    await ui.click("button", "Turn on interest");
    await ui.gone("role", "dialog", "Set up interest");
    await ui.text("Loan interest automation enabled.");
    await ui.role("button", /^Loan interest: 5\.50% · \$/);

    // The months the estimate announced are in the register with nothing more to press.
    const outflows = [];
    for (let back = 3; back >= 1; back -= 1) {
      const row = await ui.role("row", new RegExp(`Loan interest .*${interestMemo(today, back)}`));
      outflows.push(await outflowMinor(ui, row));
    }
    assert.equal(
      outflows.reduce((sum, minor) => sum + minor, 0),
      minorOf(total),
      `the postings ${outflows.join(", ")} against the announced ${total}`,
    );
    assert.equal(await ui.query("text", null, "Loan interest needs refresh."), null);
    await ui.screenshots("loan-interest-register-strip");
  });

  test("a generated row opens its read-only posting detail", async () => {
    const month = monthsBack(today, 1);
    const row = await ui.role("row", new RegExp(`Loan interest .*${interestMemo(today, 1)}`));
    // Marked as generated: the "Auto" badge by the payee, and no selection box to tick.
    assert.match(await ui.driver.executeScript("return arguments[0].innerText", row), /\bAuto\b/);
    const box = await ui.driver.executeScript(
      "return arguments[0].querySelector('[aria-label=\"Automatically generated transaction (read-only)\"]')",
      row,
    );
    assert.ok(box, "the generated row's selection box");
    assert.equal(await box.isEnabled(), false);
    await ui.screenshots("loan-interest-generated-rows");
    await row.click();
    await ui.role("dialog", "Generated posting detail");
    await ui.role("heading", `Generated interest · ${label(month)}`);
    await ui.text("Created in ledger");
    await ui.role("columnheader", "Annual rate");
    await ui.role("cell", "5.50%");
    await ui.screenshots("loan-interest-posting-dialog");
    await ui.click("button", "Done");
    await ui.gone("role", "dialog", "Generated posting detail");
  });

  test("a rate change shows what it recalculates before it is saved", async () => {
    await ui.click("button", /^Loan interest: /);
    await ui.role("dialog", "Interest");
    await ui.text("Rate history (1)");
    await ui.text("Current");
    await ui.screenshots("loan-interest-details-dialog");
    await ui.click("button", "Add rate change");
    await ui.role("dialog", "Add interest-rate change");
    await ui.gone("role", "dialog", "Interest");
    await ui.text("Enter the new rate to see the impact.");

    const lastMonth = monthsBack(today, 1);
    await chooseMonth(ui, "Effective date", lastMonth, today);
    await ui.fill("New annual rate", "6");
    await ui.text("This rate may recalculate generated months.");
    await ui.role("row", new RegExp(`^${label(lastMonth)} -\\$[\\d.,]+ \\$[\\d.,]+$`));
    await ui.text(/^current-month projection$/i);
    const save = await ui.role("button", "Save rate change");
    assert.equal(await save.isEnabled(), true);
    await ui.screenshots("loan-interest-rate-change-dialog");

    // Retyping drops the preview, so nothing stale can be saved (600 % asks for none at all).
    const field = await ui.label("New annual rate");
    await field.sendKeys("00");
    await ui.text("Enter the new rate to see the impact.");
    assert.equal(await save.isEnabled(), false);
    await ui.fill("New annual rate", "6");
    await ui.driver.wait(() => save.isEnabled(), DEADLINE, "the preview of 6 %");
    await save.click();
    await ui.gone("role", "dialog", "Add interest-rate change");
    await ui.text("Interest-rate change saved.");

    await ui.click("button", /^Loan interest: /);
    await ui.text("Rate history (2)");
    await ui.pressEscape();
    await ui.gone("role", "dialog", "Interest");
  });

  test("a refresh with nothing left to change says everything is up to date", async () => {
    // A payment in a generated month asks for a refresh.
    await invokeOk(app.driver, "transaction_create_regular", {
      ledgerId: home.id,
      input: {
        account_id: mortgage.id,
        category_id: null,
        payee: "Bank",
        memo: "Extra payment",
        amount_minor: 50_000,
        date: `${firstDay(monthsBack(today, 2)).slice(0, 8)}10`,
      },
    });
    await ui.text("Loan interest needs refresh.");
    // Meanwhile something else brings the months up to date (the due-interest run would); loan
    // interest sends no events, so the register still shows its notice.
    await invokeOk(app.driver, "loan_interest_recalculate_apply", {
      accountId: mortgage.id,
      asOf: null,
    });
    await ui.click("button", "Review refresh");
    await ui.role("dialog", "Refresh loan interest");
    await ui.text("Everything is up to date.");
    await ui.text("No mutable generated rows need recalculation.");
    assert.equal(await ui.query("role", "button", "Apply refresh"), null);
    await ui.screenshots("loan-interest-refresh-up-to-date");
    await ui.click("button", "Done");
    await ui.gone("role", "dialog", "Refresh loan interest");
  });

  test("matching a statement of 1,050.00 on a loan owing 1,000.00 adjusts by minus 50.00", async () => {
    await ui.click("button", /^Car Loan /);
    await ui.waitForPath(`/accounts/${car.id}`);
    await ui.role("heading", "Car Loan");
    await ui.click("button", /^Loan interest: 5\.00%/);
    await ui.role("dialog", "Interest");
    await ui.click("button", "Match statement");
    await ui.role("dialog", "Match statement balance");
    await ui.text("$1,000.00");
    await ui.text("Enter the statement balance to calculate the adjustment.");

    await ui.fill("Amount owed on statement", "1050");
    await ui.text("Decrease -$50.00");
    await ui.text("This adjustment increases the amount owed.");
    await ui.screenshots("loan-interest-statement-dialog");
    await ui.click("button", "Review adjustment");
    await ui.role("heading", "Add a balance adjustment?");
    await ui.text(/sets the balance to \$1,050\.00 owed\./);
    await ui.screenshots("loan-interest-statement-review");
    await ui.click("button", "Add adjustment");
    await ui.gone("role", "dialog", "Match statement balance");
    await ui.text("Loan statement balance matched.");
    await ui.role("row", /Statement balance adjustment/);
    await ui.driver.wait(
      async () => (await ui.query("text", null, "-$1,050.00")) !== null,
      DEADLINE,
      "the balance to show 1,050.00 owed",
    );
  });

  test("a payment in a generated month asks for a refresh, which updates the months", async () => {
    const payment = (memo, day, amount_minor) =>
      invokeOk(app.driver, "transaction_create_regular", {
        ledgerId: home.id,
        input: {
          account_id: mortgage.id,
          category_id: null,
          payee: "Bank",
          memo,
          amount_minor,
          date: `${firstDay(monthsBack(today, 2)).slice(0, 8)}${day}`,
        },
      });
    await payment("Second extra payment", "12", 20_000);
    await ui.click("button", /^Mortgage /);
    await ui.waitForPath(`/accounts/${mortgage.id}`);
    await ui.role("region", "Loan interest");
    await ui.text("Loan interest needs refresh.");

    // The payment lowers the next month's opening balance, and so its interest. (Resizing the
    // window for a screenshot counts as coming back to it, and the due-interest run that starts
    // may bring the months up to date on its own: the notice is only relied on before that.)
    await ui.click("button", "Review refresh");
    await ui.role("dialog", "Refresh loan interest");
    await ui.text("Some generated periods need refresh.");
    await ui.role(
      "row",
      new RegExp(`^${label(monthsBack(today, 1))} \\$[\\d.,]+ \\$[\\d.,]+ Needs refresh$`),
    );
    await ui.screenshots("loan-interest-refresh-dialog");
    await ui.click("button", "Apply refresh");
    await ui.gone("role", "dialog", "Refresh loan interest");
    await ui.text("Loan interest refreshed.");
    await ui.gone("text", "Loan interest needs refresh.");

    await payment("Third extra payment", "15", 5_000);
    await ui.text("Loan interest needs refresh.");
    await ui.screenshots("loan-interest-register-banner");
  });
});
