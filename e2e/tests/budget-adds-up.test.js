// The budget adds up on screen: after a month in which a category was overspent, the month's
// Available to Budget and the categories' balances drawn in the grid hold exactly the money of
// the budget's accounts, before and after the overspending is covered; so does the sample
// budget's current month, whose categories run over in earlier months; and so does a budget
// whose savings (a tracking account) took a deposit and gave part of it back.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { Key } from "selenium-webdriver";

import { DEADLINE, closeCleanly, invokeOk, launch } from "../support/app.js";
import { chord, focusOn, press } from "../support/keyboard.js";
import { createLedger, screen } from "../support/screen.js";

const MONTHS = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"];

// "$2,954.10", "-45.90", "-$150.00" in minor units (the ledgers here write "1,234.56").
function minor(text) {
  const negative = text.includes("-");
  const digits = text.replace(/[^0-9]/g, "");
  assert.match(text, /\d\.\d\d$/, `an amount: ${text}`);
  return (negative ? -1 : 1) * Number(digits);
}

function monthTitle(date) {
  return `${MONTHS[date.getMonth()]} ${date.getFullYear()}`;
}

async function waitUntil(driver, what, check) {
  let last;
  try {
    await driver.wait(async () => {
      last = await check();
      return last === true;
    }, DEADLINE);
  } catch {
    throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
  }
}

// What the grid draws for one month: its Available to Budget and, for each row, the row's three
// figures in that month. The grid draws only the rows near the view, so the frame's scroll
// container is stepped from top to bottom and every row is read on the way.
async function drawnMonth(driver, title) {
  return driver.executeAsyncScript(
    `const [title, done] = arguments;
     const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
     (async () => {
       const header = [...document.querySelectorAll('[role="columnheader"]')]
         .find((c) => c.querySelector("h2")?.innerText.trim() === title);
       if (!header) return done(null);
       const column = [...document.querySelectorAll('[role="columnheader"]')]
         .filter((c) => c.querySelector("h2"))
         .indexOf(header);
       const lines = header.innerText.split("\\n").map((l) => l.trim()).filter(Boolean);
       let scroller = document.querySelector('[role="table"][aria-label="Budget"]');
       while (scroller && !(scroller.scrollHeight > scroller.clientHeight &&
                            /auto|scroll/.test(getComputedStyle(scroller).overflowY))) {
         scroller = scroller.parentElement;
       }
       const rows = {};
       const read = () => {
         for (const row of document.querySelectorAll('[role="rowgroup"] [role="row"][aria-label]')) {
           const cell = row.querySelectorAll('[role="cell"]')[column];
           if (cell) rows[row.getAttribute("aria-label")] = cell.innerText.trim().split(/\\s+/);
         }
       };
       if (scroller) {
         scroller.scrollTop = 0;
         await frame();
         for (;;) {
           read();
           if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) break;
           scroller.scrollTop += Math.max(50, Math.floor(scroller.clientHeight / 2));
           await frame();
         }
         scroller.scrollTop = 0;
       } else {
         read();
       }
       done({ availableToBudget: lines[1], rows });
     })();`,
    title,
  );
}

// The listed categories of the ledger, by name: the rows of the grid that are categories, not
// groups.
async function categoryNames(driver, ledgerId) {
  const groups = await invokeOk(driver, "category_group_list", { ledgerId });
  return new Set(
    groups
      .filter((g) => !g.is_system_category_group)
      .flatMap((g) => (g.categories ?? []).filter((c) => !c.is_system_category))
      .map((c) => c.name),
  );
}

// The money the budget's accounts hold (cash and credit; tracking and loan accounts are off the
// budget).
async function budgetMoney(driver, ledgerId) {
  const accounts = await invokeOk(driver, "account_list", { ledgerId });
  return accounts
    .filter((a) => a.account_type === "cash" || a.account_type === "credit")
    .reduce((sum, a) => sum + a.current_balance_minor, 0);
}

// Available to Budget plus every category's available, as drawn, against the accounts' money.
async function expectAddsUp(ui, driver, ledgerId, title) {
  const names = await categoryNames(driver, ledgerId);
  const money = await budgetMoney(driver, ledgerId);
  let last;
  await waitUntil(driver, `${title} to add up to ${money}`, async () => {
    const drawn = await drawnMonth(driver, title);
    if (!drawn) return `no column ${title}`;
    let held = minor(drawn.availableToBudget);
    const missing = [];
    for (const name of names) {
      const figures = drawn.rows[name];
      if (!figures) missing.push(name);
      else held += minor(figures[figures.length - 1]);
    }
    last = { held, money, missing, availableToBudget: drawn.availableToBudget };
    return missing.length === 0 && held === money ? true : last;
  });
}

describe("the budget adds up after a month overspent", () => {
  let app;
  let ui;
  let home;
  const today = new Date();
  const lastMonth = new Date(today.getFullYear(), today.getMonth() - 1, 10);
  const current = monthTitle(today);
  const previous = monthTitle(lastMonth);
  const lastMonthDate = `${lastMonth.getFullYear()}-${String(lastMonth.getMonth() + 1).padStart(2, "0")}-10`;

  before(async () => {
    app = await launch();
    ui = screen(app.driver);
    home = await createLedger(app.driver, { name: "Home" });
    const checking = await invokeOk(app.driver, "account_create", {
      ledgerId: home.id,
      input: { name: "Checking", account_type: "cash", opening_balance_minor: 300000 },
    });
    const ids = Object.fromEntries(
      (await invokeOk(app.driver, "category_group_list", { ledgerId: home.id })).flatMap((g) =>
        (g.categories ?? []).map((c) => [c.name, c.id]),
      ),
    );
    await invokeOk(app.driver, "transaction_create_regular", {
      ledgerId: home.id,
      input: {
        account_id: checking.id,
        category_id: ids["Dining Out"],
        payee: "Diner",
        memo: null,
        amount_minor: -4590,
        date: lastMonthDate,
      },
    });
    await ui.openLedger(home.id, "/budget");
    await ui.role("heading", "Budget");
  });

  after(() => closeCleanly(app));

  test("the overspending is taken once: the category starts the month at 0", async () => {
    await expectAddsUp(ui, app.driver, home.id, current);
    const drawn = await drawnMonth(app.driver, current);
    assert.deepEqual(drawn.rows["Dining Out"], ["0.00", "0.00", "0.00"]);
    const before = await drawnMonth(app.driver, previous);
    if (before) assert.deepEqual(before.rows["Dining Out"], ["0.00", "-45.90", "-45.90"]);
    await ui.screenshots("budget-after-an-overspent-month");
  });

  test("covering it is an ordinary assignment, and the month still adds up", async () => {
    await ui.click("button", new RegExp(`^Budgeted for Dining Out, ${current}:`));
    const field = await ui.role("textbox", `Budgeted for Dining Out, ${current}`);
    // The editor opens with its amount selected, so typing replaces it.
    await field.sendKeys("45.90", Key.ENTER);
    await ui.gone("role", "textbox", `Budgeted for Dining Out, ${current}`);
    await waitUntil(app.driver, "Dining Out covered", async () => {
      const drawn = await drawnMonth(app.driver, current);
      return (
        JSON.stringify(drawn?.rows["Dining Out"]) === JSON.stringify(["45.90", "0.00", "45.90"])
      );
    });
    await expectAddsUp(ui, app.driver, home.id, current);
  });
});

describe("the sample budget adds up", () => {
  let app;
  let ui;

  before(async () => {
    app = await launch();
    ui = screen(app.driver);
  });

  after(() => closeCleanly(app));

  test("its current month holds the money of its accounts", async () => {
    const sample = await invokeOk(app.driver, "ledger_create_sample", {
      input: { name: "Sample Budget" },
    });
    await ui.openLedger(sample.id, "/budget");
    await ui.role("heading", "Budget");
    const now = new Date();
    const start = new Date(now.getFullYear(), now.getMonth() - 2, 1);
    const summaries = await invokeOk(app.driver, "budget_get_month_range", {
      ledgerId: sample.id,
      input: {
        start_year: start.getFullYear(),
        start_month: start.getMonth() + 1,
        end_year: now.getFullYear(),
        end_month: now.getMonth() + 1,
      },
    });
    // Its categories ran over in these months, so the check below counts overspending that
    // Available to Budget paid for.
    assert.ok(
      summaries.some((s) => s.overspent_last_month_minor > 0),
      JSON.stringify(summaries.map((s) => s.overspent_last_month_minor)),
    );
    await expectAddsUp(ui, app.driver, sample.id, monthTitle(now));
    await ui.screenshots("budget-sample-adds-up");
  });
});

describe("a withdrawal from a tracking account counts on the budget's side", () => {
  let app;
  let ui;
  let home;
  let checking;
  let savings;
  let fund;
  const today = new Date();
  const current = monthTitle(today);
  const todayText = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, "0")}-${String(today.getDate()).padStart(2, "0")}`;

  before(async () => {
    app = await launch();
    ui = screen(app.driver);
    home = await createLedger(app.driver, { name: "Saving Up" });
    // The template's savings category books the savings account's transfers.
    const groups = await invokeOk(app.driver, "category_group_list", { ledgerId: home.id });
    fund = groups.flatMap((g) => g.categories ?? []).find((c) => c.name === "Emergency Fund");
    checking = await invokeOk(app.driver, "account_create", {
      ledgerId: home.id,
      input: { name: "Checking", account_type: "cash", opening_balance_minor: 300000 },
    });
    savings = await invokeOk(app.driver, "account_create", {
      ledgerId: home.id,
      input: { name: "Savings", account_type: "tracking", transfer_category_id: fund.id },
    });
    await invokeOk(app.driver, "transaction_create_transfer", {
      ledgerId: home.id,
      input: {
        from_account_id: checking.id,
        to_account_id: savings.id,
        amount_minor: 20000,
        date: todayText,
        memo: null,
      },
    });
    await ui.openLedger(home.id, `/accounts/${savings.id}`);
    await ui.role("heading", "Savings");
  });

  after(() => closeCleanly(app));

  test("entered in the savings register, it books the checking row to the savings' category", async () => {
    await chord(ui, "n");
    await focusOn(ui, "Date");
    await press(ui, Key.ENTER, "Che");
    await ui.role("option", "Transfer to Checking");
    await press(ui, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ENTER);
    await focusOn(ui, "Memo");
    assert.equal(await (await ui.label("Payee")).getAttribute("value"), "Transfer: Checking");
    await press(ui, Key.TAB);
    await focusOn(ui, "Outflow");
    await press(ui, "50.00", Key.ENTER);
    await ui.role("row", /Withdrawal: Checking .*50\.00 150\.00/);

    const rows = await invokeOk(app.driver, "transaction_list", {
      ledgerId: home.id,
      accountId: checking.id,
    });
    const list = Array.isArray(rows) ? rows : rows.transactions;
    const back = list.find((r) => r.transfer_type === "tracking_withdrawal");
    assert.equal(back.amount_minor, 5000);
    assert.equal(back.category_id, fund.id);
    assert.equal(back.budget_impact, true);
    await ui.screenshots("register-tracking-withdrawal");
  });

  test("the budget's month adds up with the checking account", async () => {
    await ui.click("link", "Budget");
    await ui.role("heading", "Budget");
    await waitUntil(app.driver, "Emergency Fund at -150.00", async () => {
      const drawn = await drawnMonth(app.driver, current);
      const figures = drawn?.rows["Emergency Fund"];
      return figures?.[figures.length - 1] === "-150.00" ? true : figures;
    });
    await expectAddsUp(ui, app.driver, home.id, current);
    await ui.screenshots("budget-after-a-tracking-withdrawal");
  });
});
