// The budget screen in the real window: assigning by typing, the months shown and stepped, the
// assignment menus on a ledger with history, adding, renaming, hiding and deleting categories
// and groups, dragging rows into a new order that survives a restart, and the column widths.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { By, Key } from "selenium-webdriver";

import { DEADLINE, closeCleanly, invokeOk, launch, roundTrip } from "../support/app.js";
import { createLedger, screen } from "../support/screen.js";

// The three figures (budgeted, activity, available) of each month cell of a row, as drawn.
function rowFigures(ui, name) {
  return ui.driver.executeScript(
    `const row = [...document.querySelectorAll('[role="row"]')]
       .find((r) => r.getAttribute("aria-label") === arguments[0]);
     if (!row) return null;
     return [...row.querySelectorAll('[role="cell"]')].map((c) => c.innerText.trim().split(/\\s+/));`,
    name,
  );
}

function rowNames(ui) {
  return ui.driver.executeScript(
    `return [...document.querySelectorAll('[role="row"][aria-label]')].map((r) => r.getAttribute("aria-label"));`,
  );
}

function monthTitles(ui) {
  return ui.driver.executeScript(
    `return [...document.querySelectorAll('[role="columnheader"] h2')].map((h) => h.innerText.trim());`,
  );
}

// The lines of a month's summary header: title, available to budget, caption, four lines...
function headerLines(ui, title) {
  return ui.driver.executeScript(
    `const h = [...document.querySelectorAll('[role="columnheader"]')]
       .find((c) => c.querySelector("h2")?.innerText.trim() === arguments[0]);
     return h ? h.innerText.split("\\n").map((l) => l.trim()).filter(Boolean) : null;`,
    title,
  );
}

async function waitFor(ui, what, check, timeout = DEADLINE) {
  let last;
  try {
    await ui.driver.wait(async () => {
      last = await check();
      return last === true;
    }, timeout);
  } catch {
    throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
  }
}

async function waitForFigures(ui, name, month, expected) {
  await waitFor(
    ui,
    `${name} in month ${month} to read ${expected}`,
    async () => JSON.stringify((await rowFigures(ui, name))?.[month]) === JSON.stringify(expected),
  );
}

// Waits until the page is done with what was typed or chosen. A cell whose amount is written
// shows as being recomputed from the moment its field or menu closes until the write and the
// reads after it are answered; and once a call sent now comes back, the program has answered
// (and announced) everything the page sent before it. Only then does "nothing was written" mean
// something.
async function pageDone(ui) {
  await waitFor(ui, "no cell being recomputed", () =>
    ui.driver.executeScript('return document.querySelector("[data-updating]") === null'),
  );
  await roundTrip(ui.driver);
}

const budgetedButton = (ui, category, title) =>
  ui.role("button", new RegExp(`^Budgeted for ${escapeRegExp(category)}, ${title}:`));

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");
}

async function typeBudget(ui, category, title, keys) {
  await (await budgetedButton(ui, category, title)).click();
  const field = await ui.role("textbox", `Budgeted for ${category}, ${title}`);
  await field.sendKeys(...keys);
  return field;
}

// Opens the month grid on the navigator's label and picks a month of any year.
async function pickMonth(ui, year, shortName) {
  await ui.click("button", /^[A-Z][a-z]{2}( \d{4})?( - [A-Z][a-z]{2})? \d{4}$/);
  const gridYear = () =>
    ui.driver.executeScript(
      `return Number(document.querySelector("[data-radix-popper-content-wrapper] [aria-live]").textContent)`,
    );
  await ui.role("button", "Previous year");
  for (let shown = await gridYear(); shown !== year; shown = await gridYear()) {
    await ui.click("button", shown > year ? "Previous year" : "Next year");
  }
  await ui.click("button", `${shortName} ${year}`);
}

async function rowElement(ui, name) {
  return ui.role("row", name);
}

// Presses on the row's grip, moves onto the upper or lower part of the target row and lets go.
function dragActions(actions, handle, target, rect, side) {
  const y = side === "top" ? -Math.floor(rect.height / 2) + 4 : Math.floor(rect.height / 2) - 4;
  return actions
    .move({ origin: handle, duration: 0 })
    .press()
    .move({ origin: target, y: y + (side === "top" ? 2 : -2), duration: 0 })
    .move({ origin: target, y, duration: 0 })
    .release();
}

async function drag(ui, from, onto, side) {
  const handle = await (await rowElement(ui, from)).findElement(By.css("[data-drag-handle]"));
  const target = await rowElement(ui, onto);
  const rect = await target.getRect();
  await dragActions(ui.driver.actions(), handle, target, rect, side).perform();
}

async function toast(ui, title, description) {
  await ui.text(title);
  if (description) await ui.text(description);
}

async function groupsOf(driver, ledgerId) {
  const groups = await invokeOk(driver, "category_group_list", { ledgerId });
  return [...groups]
    .sort((a, b) => a.sort_order - b.sort_order)
    .map((g) => ({
      name: g.name,
      sort_order: g.sort_order,
      system: g.is_system_category_group,
      categories: [...(g.categories ?? [])]
        .sort((a, b) => a.sort_order - b.sort_order)
        .map((c) => c.name),
    }));
}

async function categoryIds(driver, ledgerId) {
  const groups = await invokeOk(driver, "category_group_list", { ledgerId });
  return Object.fromEntries(groups.flatMap((g) => (g.categories ?? []).map((c) => [c.name, c.id])));
}

async function coreBudgeted(driver, ledgerId, year, month, name) {
  const [summary] = await invokeOk(driver, "budget_get_month_range", {
    ledgerId,
    input: { start_year: year, start_month: month, end_year: year, end_month: month },
  });
  for (const g of summary.groups) {
    for (const c of g.categories) if (c.category_name === name) return c.budgeted_minor;
  }
  return undefined;
}

describe("assigning money month by month", () => {
  let app;
  let ui;
  let home;

  before(async () => {
    app = await launch();
    ui = screen(app.driver);
    home = await createLedger(app.driver, { name: "Home" });
    await ui.openLedger(home.id, "/budget");
    await ui.role("heading", "Budget");
    await ui.text("Plan your spending and track your progress");
  });

  after(() => closeCleanly(app));

  test("three months on January run from December to February; the navigator steps them", async () => {
    await pickMonth(ui, 2025, "Jan");
    await waitFor(
      ui,
      "December to February",
      async () =>
        JSON.stringify(await monthTitles(ui)) ===
        JSON.stringify(["DEC 2024", "JAN 2025", "FEB 2025"]),
    );
    await ui.role("button", "Dec 2024 - Feb 2025");
    const jan = await headerLines(ui, "JAN 2025");
    assert.deepEqual(jan.slice(1, 7), [
      "$0.00",
      "Available to Budget",
      "Not Budgeted in Dec:",
      "$0.00",
      "Overspent in Dec:",
      "$0.00",
    ]);
    await ui.screenshots("budget-three-months");

    await ui.click("button", "Next month");
    await ui.role("button", "Jan - Mar 2025");
    assert.deepEqual(await monthTitles(ui), ["JAN 2025", "FEB 2025", "MAR 2025"]);
    await ui.click("button", "Previous month");
    await ui.click("button", "Previous month");
    assert.deepEqual(await monthTitles(ui), ["NOV 2024", "DEC 2024", "JAN 2025"]);

    await ui.click("tab", "1 Month");
    await waitFor(
      ui,
      "one month",
      async () => JSON.stringify(await monthTitles(ui)) === JSON.stringify(["DEC 2024"]),
    );
    await ui.screenshots("budget-one-month");
    await ui.click("tab", "3 Months");
    await ui.click("button", "Next month");
    await waitFor(ui, "back on January", async () => (await monthTitles(ui))[1] === "JAN 2025");
  });

  test("typing an amount and Enter assign it; the month's figures follow and it stays", async () => {
    await typeBudget(ui, "Groceries", "JAN 2025", ["150", Key.ENTER]);
    await ui.gone("role", "textbox", "Budgeted for Groceries, JAN 2025");
    await waitForFigures(ui, "Groceries", 1, ["150.00", "0.00", "150.00"]);
    // The carried-over amount reaches February with the refreshed figures.
    await waitForFigures(ui, "Groceries", 2, ["0.00", "0.00", "150.00"]);
    await waitForFigures(ui, "Everyday Spending", 1, ["150.00", "0.00", "150.00"]);
    await waitFor(
      ui,
      "January's available to budget",
      async () => (await headerLines(ui, "JAN 2025"))[1] === "-$150.00",
    );
    assert.equal(await coreBudgeted(app.driver, home.id, 2025, 1, "Groceries"), 15000);

    await ui.click("link", "Reports");
    await ui.waitForPath("/reports");
    await ui.click("link", "Budget");
    await waitForFigures(ui, "Groceries", 1, ["150.00", "0.00", "150.00"]);
  });

  test("Escape after typing writes nothing and shows the old amount", async () => {
    await app.driver.executeScript(
      `window.__budgetWrites = 0;
       window.__QM__.listen("budgets_updated", () => { window.__budgetWrites += 1; });`,
    );
    const field = await typeBudget(ui, "Groceries", "JAN 2025", ["99"]);
    assert.notEqual(await field.getAttribute("value"), "150");
    await field.sendKeys(Key.ESCAPE);
    await ui.gone("role", "textbox", "Budgeted for Groceries, JAN 2025");
    await pageDone(ui);
    assert.deepEqual((await rowFigures(ui, "Groceries"))[1], ["150.00", "0.00", "150.00"]);
    assert.equal(await app.driver.executeScript("return window.__budgetWrites"), 0);
    assert.equal(await coreBudgeted(app.driver, home.id, 2025, 1, "Groceries"), 15000);
  });

  test("a refused write puts the old amount back and says why", async () => {
    // The core keeps no budget before 2000.
    await pickMonth(ui, 1999, "Dec");
    await waitFor(ui, "December 1999", async () => (await monthTitles(ui))[1] === "DEC 1999");
    await typeBudget(ui, "Dining Out", "DEC 1999", ["50", Key.ENTER]);
    await toast(ui, "Failed to update budget. Please try again.", "Year must be 2000 or later");
    await waitForFigures(ui, "Dining Out", 1, ["0.00", "0.00", "0.00"]);
  });

  test("a euro ledger takes and shows its amounts written 1.234,56", async () => {
    const euro = await createLedger(app.driver, {
      name: "Haushalt",
      currency: "EUR",
      numberFormat: "dot_comma",
    });
    await ui.openLedger(euro.id, "/budget");
    await pickMonth(ui, 2025, "Jan");
    await waitFor(ui, "January", async () => (await monthTitles(ui))[1] === "JAN 2025");
    const field = await typeBudget(ui, "Groceries", "JAN 2025", ["1234,5"]);
    assert.equal(await field.getAttribute("value"), "1.234,5");
    await field.sendKeys(Key.ENTER);
    await waitForFigures(ui, "Groceries", 1, ["1.234,50", "0,00", "1.234,50"]);
    await waitFor(ui, "the euro available to budget", async () =>
      /^-1\.234,50\s?€$/.test((await headerLines(ui, "JAN 2025"))[1]),
    );
    assert.equal(await coreBudgeted(app.driver, euro.id, 2025, 1, "Groceries"), 123450);
  });

  test("the columns fit the window and their boundaries move within their limits", async () => {
    await ui.openLedger(home.id, "/budget");
    await ui.text("Groceries");
    const widths = () =>
      ui.driver.executeScript(
        `return [...document.querySelector('[role="rowgroup"] [role="row"]').children]
           .filter((c) => c.getAttribute("role") === "columnheader")
           .map((c) => Math.round(c.getBoundingClientRect().width));`,
      );
    // The fit follows the width once the page has settled (its scroll bar, say).
    await waitFor(ui, "the columns to fill the grid", async () => {
      const sum = (await widths()).reduce((x, y) => x + y, 0);
      const room = await ui.driver.executeScript(
        `return document.querySelector('[role="table"]').parentElement.clientWidth`,
      );
      return Math.abs(sum - room) <= 2;
    });
    const before = await widths();

    const separator = await ui.role("separator", "Resize category column");
    await ui.driver
      .actions()
      .move({ origin: separator })
      .press()
      .move({ origin: separator, x: 400 })
      .release()
      .perform();
    // The category column grows until the first month column reaches its minimum of 220.
    let after = [];
    await waitFor(ui, "the first month at its minimum", async () => {
      after = await widths();
      return after[1] === 220;
    });
    assert.equal(after[0], before[0] + before[1] - 220);
    assert.deepEqual(after.slice(2), before.slice(2));

    // With room to spare three months stop at 420 px and the category column at 520; one month
    // alone takes all the room.
    await ui.click("button", "Collapse sidebar");
    await ui.driver.manage().window().setRect({ width: 1900, height: 800 });
    await waitFor(
      ui,
      "the limits",
      async () => JSON.stringify(await widths()) === JSON.stringify([520, 420, 420, 420]),
    );
    await ui.click("tab", "1 Month");
    await waitFor(ui, "one wide month", async () => (await widths()).length === 2);
    const single = await widths();
    assert.equal(single[0], 520);
    assert.ok(single[1] > 1000, `${single}`);
    await ui.click("tab", "3 Months");
    await ui.driver.manage().window().setRect({ width: 1280, height: 800 });
    await ui.click("button", "Expand sidebar");
  });
});

describe("the assignment menus on a ledger with history", () => {
  let app;
  let ui;
  let ledger;

  before(async () => {
    app = await launch();
    ui = screen(app.driver);
    ledger = await createLedger(app.driver, { name: "History" });
    const ids = await categoryIds(app.driver, ledger.id);
    const account = await invokeOk(app.driver, "account_create", {
      ledgerId: ledger.id,
      input: { name: "Checking", account_type: "cash", opening_balance_minor: 0 },
    });
    const spend = (category, date, amount_minor) =>
      invokeOk(app.driver, "transaction_create_regular", {
        ledgerId: ledger.id,
        input: {
          account_id: account.id,
          category_id: ids[category],
          payee: "Corner Market",
          memo: null,
          amount_minor,
          date,
        },
      });
    const budget = (category, month, minor) =>
      invokeOk(app.driver, "budget_update_amount", {
        ledgerId: ledger.id,
        categoryId: ids[category],
        year: 2025,
        month,
        budgetedMinor: minor,
      });
    // Groceries spent 30, 60 and 90 in September to November; Utilities 45 a month.
    for (const [date, amount] of [
      ["2025-09-10", -3000],
      ["2025-10-10", -6000],
      ["2025-11-10", -9000],
    ]) {
      await spend("Groceries", date, amount);
      await spend("Utilities", date.replace("-10", "-02"), -4500);
    }
    await budget("Groceries", 11, 8000);
    await budget("Utilities", 11, 4500);
    await budget("Utilities", 12, 4500);
    await ui.openLedger(ledger.id, "/budget");
    await pickMonth(ui, 2025, "Dec");
    await waitFor(ui, "December 2025", async () => (await monthTitles(ui))[1] === "DEC 2025");
    await app.driver.executeScript(
      `window.__budgetWrites = 0;
       window.__QM__.listen("budgets_updated", () => { window.__budgetWrites += 1; });`,
    );
  });

  after(() => closeCleanly(app));

  async function openCellMenu(category, title) {
    const button = await budgetedButton(ui, category, title);
    await ui.driver.actions().move({ origin: button }).perform();
    await ui.click("button", `Assign ${category}, ${title}`);
    await ui.role("menu");
  }

  test("a cell's suggestion writes the core's amount", async () => {
    await openCellMenu("Groceries", "DEC 2025");
    await ui.text("Assign by Budget");
    await ui.text("Assign by Spent");
    await ui.screenshots("budget-cell-menu", {
      reopen: async () => {
        if (!(await ui.query("role", "menu"))) await openCellMenu("Groceries", "DEC 2025");
      },
    });
    await ui.clickSettled("menuitem", "Spent Last Month");
    await ui.gone("role", "menu");
    // November ended 10 over, which December's Available to Budget paid for: December starts at 0.
    await waitForFigures(ui, "Groceries", 1, ["90.00", "0.00", "90.00"]);
    assert.equal(await coreBudgeted(app.driver, ledger.id, 2025, 12, "Groceries"), 9000);
  });

  test("a suggestion equal to the amount writes nothing", async () => {
    const writes = await app.driver.executeScript("return window.__budgetWrites");
    await openCellMenu("Utilities", "DEC 2025");
    // November's 45.00 is what December already holds.
    await ui.click("menuitem", "Assigned Last Month");
    await ui.gone("role", "menu");
    await pageDone(ui);
    assert.equal(await app.driver.executeScript("return window.__budgetWrites"), writes);
    assert.deepEqual((await rowFigures(ui, "Utilities"))[1].slice(0, 1), ["45.00"]);
  });

  test("the month's menu asks first, then fills every visible category", async () => {
    await ui.click("button", "Assign all categories, JAN 2026");
    await ui.text("Assign by Budgeted");
    await ui.click("menuitem", "Average Last 3 Months");
    await ui.text("Average Budgeted Last 3 Months");
    await ui.text("Apply to all categories for January 2026?");
    await ui.screenshots("budget-month-menu-confirmation", {
      reopen: async () => {
        // The choice is kept, so the menu reopens on the confirmation.
        if (!(await ui.query("text", null, "Apply to all categories for January 2026?")))
          await ui.click("button", "Assign all categories, JAN 2026");
      },
    });
    await ui.clickSettled("button", "Apply");
    await ui.gone("text", "Apply to all categories for January 2026?");
    await toast(ui, "Updated 10 budget entries");
    // Budgeted October to December: Groceries 0, 80, 90; Utilities 0, 45, 45.
    // Each carries December's 90 and 45 on; the overspent months before are not carried.
    await waitForFigures(ui, "Groceries", 2, ["56.67", "0.00", "146.67"]);
    await waitForFigures(ui, "Utilities", 2, ["30.00", "0.00", "75.00"]);
    await waitForFigures(ui, "Vacation", 2, ["0.00", "0.00", "0.00"]);
    assert.equal(await coreBudgeted(app.driver, ledger.id, 2026, 1, "Groceries"), 5667);
  });
});

describe("categories and groups", () => {
  let app;
  let ui;
  let ledger;

  before(async () => {
    app = await launch();
    ui = screen(app.driver);
    ledger = await createLedger(app.driver, { name: "Home" });
    await ui.openLedger(ledger.id, "/budget");
    await ui.text("Groceries");
  });

  after(() => closeCleanly(app));

  test("adds a group and a category; a name the core refuses is taken back", async () => {
    await ui.click("button", "Add Category Group");
    const name = await ui.role("textbox", "Add new category group");
    assert.equal(await name.getAttribute("placeholder"), "e.g., Fixed Expenses, Variable Expenses");
    await name.sendKeys("Fixed Expenses", Key.ENTER);
    await ui.role("row", "Fixed Expenses");

    // A next-line character, pasted: the page sees a name, the core blank space.
    await ui.click("button", "Add Category Group");
    const field = await ui.role("textbox", "Add new category group");
    await app.driver.executeScript(
      `const field = arguments[0];
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, "\\u0085");
       field.dispatchEvent(new Event("input", { bubbles: true }));`,
      field,
    );
    await ui.click("button", "Add Group");
    await toast(
      ui,
      "Failed to create category group. Please try again.",
      "Category group name is required",
    );
    await ui.pressEscape();
    await waitFor(ui, "the refused group to go", async () => {
      const names = await rowNames(ui);
      return names.at(-2) === "Investment Contributions" && names.at(-1) === "Fixed Expenses";
    });

    await ui.click("button", "Add Category to Fixed Expenses");
    await ui.text("Add category to Fixed Expenses");
    const category = await ui.role("textbox", "Add category to Fixed Expenses");
    await category.sendKeys("Insurance", Key.ENTER);
    await ui.role("row", "Insurance");
    assert.deepEqual((await rowNames(ui)).slice(-2), ["Fixed Expenses", "Insurance"]);
  });

  test("renames a category; an unchanged name saves nothing", async () => {
    await ui.click("button", "Insurance");
    await ui.role("textbox", "Category name");
    const save = await ui.role("button", "Save");
    assert.equal(await save.isEnabled(), false);
    await ui.screenshots("budget-rename-popover", {
      reopen: async () => {
        if (!(await ui.query("role", "textbox", "Category name")))
          await ui.click("button", "Insurance");
      },
    });
    await ui.fill("Category name", "Home Insurance");
    await (await ui.role("textbox", "Category name")).sendKeys(Key.ENTER);
    await ui.role("row", "Home Insurance");
  });

  test("deletes a category with transactions into a visible category of a visible group", async () => {
    const ids = await categoryIds(app.driver, ledger.id);
    const account = await invokeOk(app.driver, "account_create", {
      ledgerId: ledger.id,
      input: { name: "Checking", account_type: "cash", opening_balance_minor: 0 },
    });
    await invokeOk(app.driver, "transaction_create_regular", {
      ledgerId: ledger.id,
      input: {
        account_id: account.id,
        category_id: ids["Dining Out"],
        payee: "Noodle Bar",
        memo: null,
        amount_minor: -2500,
        date: new Date().toISOString().slice(0, 10),
      },
    });
    // Hidden ones are no targets: one category, and a whole group.
    await ui.click("button", "Vacation");
    await ui.click("button", "Hide category");
    await ui.gone("role", "row", "Vacation");
    await ui.click("button", "Investments");
    await ui.click("button", "Hide category");
    await ui.gone("role", "row", "Investments");
    await ui.role("row", "Hidden Categories");
    await ui.screenshots("budget-hidden-row");

    await ui.click("button", "Dining Out");
    await ui.click("button", "Delete category");
    await ui.role("dialog", 'Delete "Dining Out"?');
    await ui.text("Transactions to move:");
    await ui.click("combobox", "Move transactions, budgets, and recurring schedules to:");
    const options = await ui.driver.executeScript(
      `return [...document.querySelectorAll('[role="option"]')].map((o) => o.innerText.trim());`,
    );
    assert.deepEqual(options, [
      "Groceries",
      "Transportation",
      "Rent / Mortgage",
      "Utilities",
      "Phone / Internet",
      "Emergency Fund",
      "Loan Payment",
      "Home Insurance",
    ]);
    await ui.click("option", "Groceries");
    await ui.screenshots("budget-delete-category", {
      reopen: async () => {
        if (!(await ui.query("role", "dialog"))) {
          await ui.click("button", "Dining Out");
          await ui.click("button", "Delete category");
          await ui.click("combobox", "Move transactions, budgets, and recurring schedules to:");
          await ui.click("option", "Groceries");
        }
      },
    });
    await ui.click("button", "Delete");
    await toast(
      ui,
      "Category deleted",
      '"Dining Out" has been deleted, with its data moved to the selected category.',
    );
    await ui.gone("role", "row", "Dining Out");
    const now = new Date();
    const month = (await monthTitles(ui)).findIndex(
      (t) =>
        t ===
        `${now.toLocaleString("en-US", { month: "short" }).toUpperCase()} ${now.getFullYear()}`,
    );
    await waitForFigures(ui, "Groceries", month, ["0.00", "-25.00", "-25.00"]);
  });

  test("the hidden-categories dialog shows everything again at once", async () => {
    await ui.click("button", "Manage");
    await ui.role("dialog", "Hidden Categories");
    await ui.text("Hidden Groups:");
    await ui.text("Individual Hidden Categories:");
    await ui.text("from Savings");
    await ui.screenshots("budget-hidden-dialog", {
      reopen: async () => {
        if (!(await ui.query("role", "dialog", "Hidden Categories")))
          await ui.click("button", "Manage");
      },
    });
    await ui.click("button", "Select All");
    await ui.click("button", "Show Selected");
    await ui.text("3 unsaved changes");
    await ui.click("button", "Save Changes");
    await ui.gone("role", "dialog", "Hidden Categories");
    await ui.role("row", "Vacation");
    await ui.role("row", "Investment Contributions");
    await ui.gone("role", "row", "Hidden Categories");
  });

  test("deletes a group, moving its categories into another", async () => {
    await ui.click("button", "Fixed Expenses");
    await ui.click("button", "Delete group");
    await ui.role("dialog", 'Delete "Fixed Expenses"?');
    await ui.text("Choose a group to move the categories to before deletion.");
    await ui.click("combobox", "Move categories to:");
    await ui.click("option", "Bills");
    await ui.click("button", "Delete");
    await toast(
      ui,
      "Category group deleted",
      '"Fixed Expenses" has been deleted and its categories moved.',
    );
    await ui.gone("role", "row", "Fixed Expenses");
    const groups = await groupsOf(app.driver, ledger.id);
    assert.ok(groups.find((g) => g.name === "Bills").categories.includes("Home Insurance"));
  });
});

describe("reordering rows", () => {
  let app;
  let ui;
  let ledger;

  before(async () => {
    app = await launch();
    ui = screen(app.driver);
    ledger = await createLedger(app.driver, { name: "Home" });
    await ui.openLedger(ledger.id, "/budget");
    await ui.text("Groceries");
  });

  after(() => closeCleanly(app));

  test("a group dropped on the upper half of another goes before it, numbered in thousands", async () => {
    await drag(ui, "Savings", "Bills", "top");
    await waitFor(ui, "Savings before Bills", async () => {
      const names = await rowNames(ui);
      return names.indexOf("Savings") < names.indexOf("Bills");
    });
    const groups = await groupsOf(app.driver, ledger.id);
    assert.deepEqual(
      groups.map((g) => [g.name, g.sort_order]),
      [
        ["Account Activity", 0],
        ["Everyday Spending", 2000],
        ["Savings", 3000],
        ["Bills", 4000],
        ["Debt Payments", 5000],
        ["Investments", 6000],
      ],
    );
  });

  test("a category dropped on another group's row becomes its first category", async () => {
    await drag(ui, "Transportation", "Bills", "top");
    await waitFor(ui, "Transportation under Bills", async () => {
      const names = await rowNames(ui);
      return names[names.indexOf("Bills") + 1] === "Transportation";
    });
    const groups = await groupsOf(app.driver, ledger.id);
    assert.deepEqual(groups.find((g) => g.name === "Bills").categories, [
      "Transportation",
      "Rent / Mortgage",
      "Utilities",
      "Phone / Internet",
    ]);
    assert.deepEqual(groups.find((g) => g.name === "Everyday Spending").categories, [
      "Groceries",
      "Dining Out",
    ]);
  });

  test("of two waiting moves of one category only the last is made", async () => {
    // The row of the test before shows where it went before its move is saved: on a slow
    // machine that save is still running here and would take the first place in the queue.
    await ui.gone("text", "Saving...");
    await ui.gone("text", /Queued \(\d+\)/);
    await app.driver.executeScript(
      `window.__badges = new Set();
       new MutationObserver(() => {
         for (const row of document.querySelectorAll('[role="row"][aria-label]')) {
           const badge = row.innerText.match(/Queued \\(\\d+\\)|Saving\\.\\.\\./);
           if (badge) window.__badges.add(row.getAttribute("aria-label") + ": " + badge[0]);
         }
       }).observe(document.body, { subtree: true, childList: true, characterData: true });`,
    );
    // Three drags in one go, faster than any hand: the first move is still being saved when the
    // other two are dropped. (Pointer input from the driver comes too slowly for that: each of
    // its steps waits for the window, and the first move is saved meanwhile.)
    await app.driver.executeScript(
      `const row = (name) => document.querySelector('[role="row"][aria-label="' + name + '"]');
       const at = (el, type, y) =>
         el.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, clientX: 400, clientY: y }));
       for (const [from, onto, side] of arguments[0]) {
         const handle = row(from).querySelector("[data-drag-handle]");
         const r = handle.getBoundingClientRect();
         at(handle, "mousedown", r.top + r.height / 2);
         const target = row(onto).getBoundingClientRect();
         const y = side === "top" ? target.top + 4 : target.bottom - 4;
         at(row(onto), "mouseover", y);
         at(row(onto), "mousemove", y);
         at(window, "mouseup", y);
       }`,
      [
        ["Utilities", "Debt Payments", "top"],
        ["Vacation", "Loan Payment", "bottom"],
        ["Vacation", "Investments", "top"],
      ],
    );
    await ui.text("Queued (1)");
    await ui.gone("text", "Saving...");
    await ui.gone("text", "Queued (1)");

    const badges = await app.driver.executeScript("return [...window.__badges]");
    assert.ok(badges.includes("Utilities: Saving..."), badges.join(", "));
    assert.ok(badges.includes("Vacation: Queued (1)"), badges.join(", "));
    assert.ok(!badges.some((b) => b.includes("Queued (2)")), badges.join(", "));
    const groups = await groupsOf(app.driver, ledger.id);
    // Had Vacation's first move been made, it would have renumbered Debt Payments as it found
    // them before Utilities arrived, putting Loan Payment at 1 beside Utilities.
    const debt = (await invokeOk(app.driver, "category_group_list", { ledgerId: ledger.id })).find(
      (g) => g.name === "Debt Payments",
    );
    assert.deepEqual(
      debt.categories.map((c) => [c.name, c.sort_order]).sort((x, y) => x[1] - y[1]),
      [
        ["Utilities", 1],
        ["Loan Payment", 2],
      ],
    );
    assert.deepEqual(groups.find((g) => g.name === "Investments").categories, [
      "Vacation",
      "Investment Contributions",
    ]);
  });

  test("the new order survives a restart", async () => {
    const before = await rowNames(ui);
    const exit = await app.close();
    assert.deepEqual(exit, { code: 0, signal: null }, app.program.output());
    app = await launch({ dataDir: app.dataDir });
    ui = screen(app.driver);
    await ui.openLedger(ledger.id, "/budget");
    // The rows beyond the view are drawn a few frames after those in it.
    await waitFor(ui, "every row drawn", async () => (await rowNames(ui)).length >= before.length);
    assert.deepEqual(await rowNames(ui), before);
  });
});
