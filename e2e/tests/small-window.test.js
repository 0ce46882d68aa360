// The register and the budget screen in the smallest windows a person can make, with the sidebar
// open and collapsed: the register's last columns, the entry row's buttons and the three months
// of the budget stay in view without scrolling sideways.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { closeCleanly, invokeOk, launch, waitFor } from "../support/app.js";
import { DEFAULT_SIZE, createLedger, screen, screenshotDir } from "../support/screen.js";

const WINDOWS = [
  { width: 900, height: 600 },
  { width: 1024, height: 700 },
];
const SIDEBARS = ["open", "collapsed"];
// The sidebar's width once its slide has ended.
const SIDEBAR_WIDTH = { open: 288, collapsed: 64 };

// Sizes the window and opens or collapses the sidebar by its handle, as a person would, then
// waits until both have taken effect.
async function arrange(ui, size, sidebar) {
  await ui.driver.manage().window().setRect(size);
  const collapsed = await ui.query("role", "button", "Expand sidebar");
  if ((sidebar === "collapsed") !== Boolean(collapsed)) {
    await ui.click("button", sidebar === "collapsed" ? "Collapse sidebar" : "Expand sidebar");
  }
  await waitFor(`the window at ${size.width} x ${size.height}, sidebar ${sidebar}`, () =>
    ui.driver.executeScript(
      `const aside = document.querySelector('aside[aria-label="Sidebar"]');
       return window.innerWidth === arguments[0] && window.innerHeight === arguments[1] &&
         Math.round(aside.getBoundingClientRect().width) === arguments[2];`,
      size.width,
      size.height,
      SIDEBAR_WIDTH[sidebar],
    ),
  );
  await ui.settled();
}

// Runs in the page: what keeps each element from being seen whole where it is: a part outside
// the window, a part cut off by an ancestor that clips or scrolls, an ancestor scrolled sideways
// (a person would have to scroll to reach it), or something else drawn over its middle. Empty
// when every element is in view.
const OUT_OF_VIEW_SCRIPT = `
const elements = [...arguments];
const problems = [];
for (const el of elements) {
  const name = (el.getAttribute("aria-label") || el.textContent.trim()).slice(0, 30);
  const r = el.getBoundingClientRect();
  const tell = (what) => problems.push(name + ": " + what);
  if (r.width <= 0 || r.height <= 0) tell("not drawn");
  if (r.left < 0 || r.top < 0 || r.right > window.innerWidth || r.bottom > window.innerHeight) {
    tell("outside the window (" + [r.left, r.top, r.right, r.bottom].map(Math.round) + ")");
  }
  const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  if (hit && !el.contains(hit)) tell("covered by " + hit.tagName.toLowerCase());
  for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
    const style = getComputedStyle(a);
    if (a.scrollLeft !== 0) tell("inside a box scrolled sideways by " + a.scrollLeft + " px");
    const clipsX = style.overflowX !== "visible";
    const clipsY = style.overflowY !== "visible";
    if (!clipsX && !clipsY) continue;
    const box = a.getBoundingClientRect();
    const left = box.left + a.clientLeft;
    const top = box.top + a.clientTop;
    if (clipsX && (r.left < left - 0.5 || r.right > left + a.clientWidth + 0.5)) {
      tell("cut off at the side by " + a.tagName.toLowerCase() + "." + a.className.split(" ")[0]);
    }
    if (clipsY && (r.top < top - 0.5 || r.bottom > top + a.clientHeight + 0.5)) {
      tell("cut off above or below by " + a.tagName.toLowerCase() + "." + a.className.split(" ")[0]);
    }
  }
}
return problems;
`;

async function outOfView(ui, elements) {
  return ui.driver.executeScript(OUT_OF_VIEW_SCRIPT, ...elements);
}

// The main area scrolled back to its top, where a person finds the table's header.
async function scrollToTop(ui) {
  await ui.driver.executeScript(
    `for (const el of document.querySelectorAll("*")) {
       if (el.scrollTop > 0 && getComputedStyle(el).overflowY !== "visible") el.scrollTop = 0;
     }`,
  );
  await ui.settled();
}

async function saveScreenshot(ui, name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  const png = await ui.driver.takeScreenshot();
  fs.writeFileSync(path.join(screenshotDir, `${name}.png`), png, "base64");
}

// The amounts of a row, and those that do not fit their cells (cut off or ending in an ellipsis).
async function figures(ui, row) {
  return ui.driver.executeScript(
    `const cells = [...arguments[0].querySelectorAll('[role="cell"]')]
       .filter((c) => /^-?[\\d,]+\\.\\d\\d$/.test(c.textContent.trim()));
     return {
       shown: cells.map((c) => c.textContent.trim()),
       cut: cells.filter((c) => c.scrollWidth > c.clientWidth).map((c) => c.textContent.trim()),
     };`,
    row,
  );
}

// Opens the entry row and closes the calendar its date field opens with, which lies over the
// rows below, as a person does who means to look at the row.
async function openEntryRow(ui) {
  await ui.click("button", "Add Transaction");
  await ui.role("row", "New transaction");
  await ui.role("grid");
  await ui.pressEscape();
  await ui.gone("role", "grid");
  await ui.role("row", "New transaction");
  await scrollToTop(ui);
}

// The widths of the register's columns as drawn, by header text.
async function registerWidths(ui) {
  return ui.driver.executeScript(
    `return [...document.querySelectorAll('[role="table"] [role="columnheader"]')].map(
       (h) => h.textContent.trim() + " " + Math.round(h.getBoundingClientRect().width));`,
  );
}

// Opens the Checking register from the sidebar: from its list when open, from the rail's cash
// popover when collapsed.
async function openChecking(ui) {
  if (await ui.query("role", "button", "Cash accounts")) await ui.click("button", "Cash accounts");
  await ui.clickSettled("button", /^Checking/);
  await ui.role("heading", "Checking");
}

describe("the smallest windows", () => {
  let app;
  let ui;
  let home;
  let checking;

  before(async () => {
    app = await launch();
    ui = screen(app.driver);
    home = await createLedger(app.driver, { name: "Home" });
    checking = await invokeOk(app.driver, "account_create", {
      ledgerId: home.id,
      input: { name: "Checking", account_type: "cash", opening_balance_minor: 9876543 },
    });
    await invokeOk(app.driver, "account_create", {
      ledgerId: home.id,
      input: { name: "Savings", account_type: "cash", opening_balance_minor: 0 },
    });
    const categories = {};
    for (const group of await invokeOk(app.driver, "category_group_list", { ledgerId: home.id })) {
      for (const category of group.categories ?? []) categories[category.name] = category.id;
    }
    // Long texts and wide amounts: what the narrow columns must still show.
    const today = new Date();
    const rows = [
      [
        "Northern Lights Electricity Cooperative",
        -1234567,
        "quarterly bill, second meter",
        "Utilities",
      ],
      ["Corner Grocer", -4250, "weekly", "Groceries"],
      ["Employer Payroll Services", 987654, "December salary with the year-end bonus", null],
    ];
    for (const [payee, amount, memo, category] of rows) {
      await invokeOk(app.driver, "transaction_create_regular", {
        ledgerId: home.id,
        input: {
          account_id: checking.id,
          category_id: category && categories[category],
          payee,
          memo,
          amount_minor: amount,
          date: today.toISOString().slice(0, 10),
        },
      });
    }
    // A month of a household's budget, so that the budget's cells show figures of every width.
    for (const [category, minor] of [
      ["Groceries", 45000],
      ["Rent / Mortgage", 185000],
      ["Utilities", 1250000],
      ["Dining Out", 8000],
    ]) {
      await invokeOk(app.driver, "budget_update_amount", {
        ledgerId: home.id,
        categoryId: categories[category],
        year: today.getUTCFullYear(),
        month: today.getUTCMonth() + 1,
        budgetedMinor: minor,
      });
    }
    await ui.openLedger(home.id, `/accounts/${checking.id}`);
    await ui.role("heading", "Checking");
    await ui.role("row", /Northern Lights/);
  });

  after(() => closeCleanly(app));

  for (const size of WINDOWS) {
    for (const sidebar of SIDEBARS) {
      const where = `${size.width}x${size.height}-sidebar-${sidebar}`;

      test(`one account's register at ${where}: Balance, Cleared and the entry row's buttons`, async () => {
        await openChecking(ui);
        await arrange(ui, size, sidebar);
        await openEntryRow(ui);
        const wanted = [
          await ui.role("columnheader", /^Balance\b/),
          await ui.role("columnheader", "Cleared"),
          await ui.role("columnheader", /^Memo\b/),
          await ui.role("button", "Save"),
          await ui.role("button", "Save and add another"),
          await ui.role("button", "Cancel editing"),
        ];
        const problems = await outOfView(ui, wanted);
        await saveScreenshot(ui, `small-window-register-${where}`);
        console.log(`register ${where}: ${(await registerWidths(ui)).join(", ")}`);
        assert.deepEqual(problems, []);
        // The figures are drawn whole, the widest outflow and its running balance included.
        const row = await ui.role("row", /Northern Lights/);
        assert.deepEqual(await figures(ui, row), { shown: ["12,345.67", "86,419.76"], cut: [] });
        await ui.click("button", "Cancel editing");
        await ui.gone("role", "row", "New transaction");
      });

      test(`all accounts' register at ${where}: the entry row's buttons`, async () => {
        await ui.click("link", "All Accounts");
        await ui.role("heading", "All Accounts");
        await arrange(ui, size, sidebar);
        await openEntryRow(ui);
        const problems = await outOfView(ui, [
          await ui.role("columnheader", /^Account\b/),
          await ui.role("columnheader", "Cleared"),
          await ui.role("button", "Save"),
          await ui.role("button", "Save & add another"),
          await ui.role("button", "Cancel"),
        ]);
        await saveScreenshot(ui, `small-window-all-accounts-${where}`);
        console.log(`all accounts ${where}: ${(await registerWidths(ui)).join(", ")}`);
        assert.deepEqual(problems, []);
        await ui.click("button", "Cancel");
        await ui.gone("role", "row", "New transaction");
      });

      test(`the budget's three months at ${where}`, async () => {
        await ui.click("link", "Budget");
        await ui.role("heading", "Budget");
        await ui.click("tab", "3 Months");
        await arrange(ui, size, sidebar);
        await scrollToTop(ui);
        const months = await ui.allByRole("heading", /^[A-Z]{3} \d{4}$/);
        assert.equal(months.length, 3);
        const headers = await ui.driver.executeScript(
          `return [...arguments].map((h) => h.closest('[role="columnheader"]'));`,
          ...months,
        );
        const menus = await ui.allByRole("button", /^Assign all categories, /);
        const problems = await outOfView(ui, [...months, ...headers, ...menus]);
        await saveScreenshot(ui, `small-window-budget-${where}`);
        assert.deepEqual(problems, []);
        // The navigator says what is shown.
        const tab = await ui.role("tab", "3 Months");
        assert.equal(await tab.getAttribute("aria-selected"), "true");
      });
    }
  }

  test("back at the default size the budget shows its three months", async () => {
    await arrange(ui, DEFAULT_SIZE, "open");
    await waitFor("three month headings", async () => {
      return (await ui.allByRole("heading", /^[A-Z]{3} \d{4}$/)).length === 3;
    });
    assert.equal((await ui.allByRole("button", /^Assign all categories, /)).length, 3);
  });
});
