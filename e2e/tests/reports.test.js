// The reports in the real window, on a small ledger of three months: each report draws its
// charts, the figures match the ledger, a tooltip opens over a chart, and the month navigator
// moves the window (bench/reports-speed.js times them on the 100,000-row benchmark ledger).
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { DEADLINE, closeCleanly, invokeOk, launch } from "../support/app.js";
import { createLedger, screen } from "../support/screen.js";
import { pageToday } from "../support/keyboard.js";

async function categoryIds(driver, ledgerId) {
  const groups = await invokeOk(driver, "category_group_list", { ledgerId });
  return Object.fromEntries(groups.flatMap((g) => (g.categories ?? []).map((c) => [c.name, c.id])));
}

// "YYYY-MM-DD" of the given day, `back` months before the month of `today`.
function monthsBack(today, back, day) {
  const [y, m] = today.split("-").map(Number);
  const index = y * 12 + (m - 1) - back;
  const month = String((index % 12) + 1).padStart(2, "0");
  return `${Math.floor(index / 12)}-${month}-${String(day).padStart(2, "0")}`;
}

// The chart frames of the report shown, and how many of them have painted.
function chartsDrawn(driver) {
  return driver.executeScript(`
    const panel = document.querySelector('[role="tabpanel"][data-state="active"]');
    const charts = panel ? [...panel.querySelectorAll("[data-chart]")] : [];
    return { charts: charts.map((c) => c.getAttribute("aria-label")),
             drawn: charts.filter((c) => c.dataset.drawn === "true" && c.querySelector("canvas")).length };`);
}

async function waitForCharts(ui, expected) {
  let last;
  await ui.driver
    .wait(async () => {
      last = await chartsDrawn(ui.driver);
      return (
        JSON.stringify(last.charts) === JSON.stringify(expected) && last.drawn === expected.length
      );
    }, DEADLINE)
    .catch(() => {
      throw new Error(`charts ${JSON.stringify(last)}, expected ${JSON.stringify(expected)}`);
    });
}

// Each chart of the report shown with the hidden table of its figures: its caption, its count
// of rows, and whether it spills over its card (a card that overflows scrolls inside itself when
// a chart in it is scrolled into view).
function chartTables(ui) {
  return ui.driver.executeScript(
    `const panel = document.querySelector('[role="tabpanel"][data-state="active"]');
     return [...panel.querySelectorAll("[data-chart]")].map((chart) => {
       const table = chart.parentElement.querySelector("table");
       const card = chart.closest("section");
       return {
         name: table?.caption?.textContent,
         rows: table?.tBodies[0].rows.length,
         spills: card.scrollHeight > card.clientHeight || card.scrollWidth > card.clientWidth,
       };
     });`,
  );
}

async function scrollToChart(ui, label) {
  const chart = await ui.role("img", label);
  await ui.driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", chart);
}

const regionText = (ui, name) =>
  ui.driver.executeScript(
    `return document.querySelector('section[aria-label="' + arguments[0] + '"]')?.innerText
       .replace(/\\s+/g, " ").trim() ?? null;`,
    name,
  );

describe("the reports of a small ledger", () => {
  let app;
  let ui;
  let ledger;
  let today;

  before(async () => {
    app = await launch();
    ui = screen(app.driver);
    ledger = await createLedger(app.driver, { name: "Household" });
    const ids = await categoryIds(app.driver, ledger.id);
    const make = (name, account_type) =>
      invokeOk(app.driver, "account_create", {
        ledgerId: ledger.id,
        input: { name, account_type, opening_balance_minor: 0 },
      });
    const checking = await make("Checking", "cash");
    const visa = await make("Visa", "credit");
    today = await pageToday(app.driver);
    const add = (account, category, payee, amount_minor, date) =>
      invokeOk(app.driver, "transaction_create_regular", {
        ledgerId: ledger.id,
        input: {
          account_id: account.id,
          category_id: ids[category],
          payee,
          memo: null,
          amount_minor,
          date,
        },
      });
    // Two paychecks, on the first of last month and of this one; rent and groceries; a card
    // bought on and then paid back to exactly 0.
    await add(checking, "Available to Budget", "Employer", 300000, monthsBack(today, 1, 1));
    await add(checking, "Available to Budget", "Employer", 300000, monthsBack(today, 0, 1));
    await add(checking, "Rent / Mortgage", "Landlord", -150000, monthsBack(today, 1, 3));
    await add(checking, "Groceries", "Corner Market", -12000, monthsBack(today, 2, 9));
    await add(visa, "Dining Out", "Bistro", -30000, monthsBack(today, 1, 12));
    await add(checking, "Groceries", "Corner Market", 2500, monthsBack(today, 0, 1)); // a refund
    await invokeOk(app.driver, "transaction_create_transfer", {
      ledgerId: ledger.id,
      input: {
        from_account_id: checking.id,
        to_account_id: visa.id,
        amount_minor: 30000,
        date: monthsBack(today, 0, 1),
        memo: null,
      },
    });
    await ui.openLedger(ledger.id, "/budget");
  });

  after(() => closeCleanly(app));

  test("Cash Flow draws its three charts and sums the window", async () => {
    await ui.click("link", "Reports");
    await ui.waitForPath("/reports");
    await ui.role("heading", "Reports");
    await ui.text("Insights into your spending and finances");
    await ui.role("tab", "Cash Flow");
    await waitForCharts(ui, ["Income vs Expenses", "Spending Heatmap", "Spending Breakdown"]);
    const card = await regionText(ui, "Net Cash Flow");
    // Income 6,000; expenses 1,500 + 120 + 300 (the refund counts as neither).
    assert.match(
      card,
      /^Net Cash Flow \$4,080\.00 \w{3} \d{4} — \w{3} \d{4} Income \$6,000\.00 Expenses -\$1,920\.00$/,
    );
    await ui.text("2 groups, 3 categories");
    const tables = await chartTables(ui);
    assert.deepEqual(
      tables.map((t) => [t.name, t.spills]),
      [
        ["Income vs Expenses", false],
        ["Spending Heatmap", false],
        ["Spending Breakdown", false],
      ],
    );
    assert.equal(tables[0].rows, 12);
    // Each chart on one canvas, the heatmap too, its largest cell in the scale's top colour.
    const painted = await app.driver.executeScript(`
      const panel = document.querySelector('[role="tabpanel"][data-state="active"]');
      const frames = [...panel.querySelectorAll("[data-chart]")];
      const heatmap = panel.querySelector('[data-chart][aria-label="Spending Heatmap"] canvas');
      const { data } = heatmap.getContext("2d").getImageData(0, 0, heatmap.width, heatmap.height);
      let top = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (data[i] === 0xfd && data[i + 1] === 0xa4 && data[i + 2] === 0xaf) top += 1;
      }
      return { canvases: frames.map((f) => f.querySelectorAll("canvas").length), top };`);
    assert.deepEqual(painted.canvases, [1, 1, 1]);
    assert.ok(painted.top > 500, `${painted.top} pixels in the top colour`);

    const chart = await ui.role("img", "Income vs Expenses");
    const { width } = await chart.getRect();
    // Over the last month's slot: the tooltip names the month and its savings rate.
    await app.driver
      .actions()
      .move({ origin: chart, x: Math.floor(width / 2) - 40, y: 0 })
      .perform();
    await ui.text("Savings Rate");
    await ui.screenshots("reports-cash-flow");
    await scrollToChart(ui, "Spending Heatmap");
    await ui.screenshots("reports-cash-flow-heatmap");
    await scrollToChart(ui, "Spending Breakdown");
    await ui.screenshots("reports-cash-flow-breakdown");
  });

  test("Net Worth shows today's balances, its history and both donuts", async () => {
    await ui.click("tab", "Net Worth");
    await waitForCharts(ui, ["Net Worth Over Time", "Assets by account", "Liabilities by account"]);
    const card = await regionText(ui, "Net Worth");
    assert.match(
      card,
      /^Net Worth \$4,105\.00 .*vs last month.*Assets \$4,105\.00 Liabilities \$0\.00$/,
    );
    await ui.click("button", "5Y");
    assert.equal(
      await app.driver.executeScript(
        `return document.querySelector('[aria-label="5Y"], button[aria-pressed="true"]').textContent`,
      ),
      "5Y",
    );
    await ui.screenshots("reports-net-worth");
    assert.deepEqual(
      (await chartTables(ui)).map((t) => [t.name, t.rows, t.spills]),
      [
        ["Net Worth Over Time", 60, false],
        ["Assets by account", 1, false],
        ["Liabilities by account", 1, false],
      ],
    );
    await scrollToChart(ui, "Assets by account");
    await ui.screenshots("reports-net-worth-donuts");
  });

  test("Account History draws a chart per side, and the month navigator moves the window", async () => {
    await ui.click("tab", "Account History");
    await waitForCharts(ui, ["Asset balances", "Liability balances"]);
    await ui.text("Cash and tracking account balances over 12 months");
    await ui.text("Credit and loan account balances over 12 months");
    await ui.screenshots("reports-account-history");

    // Three months back the window holds only the groceries row of two months ago... and the
    // chosen tab and month stay while the screen is open.
    await ui.click("tab", "Cash Flow");
    for (let i = 0; i < 2; i += 1) await ui.click("button", "Previous month");
    await ui.driver.wait(
      async () => (await regionText(ui, "Net Cash Flow"))?.includes("-$120.00"),
      DEADLINE,
    );
    await ui.click("button", "This Month");
    await ui.driver.wait(
      async () => (await regionText(ui, "Net Cash Flow"))?.includes("$6,000.00"),
      DEADLINE,
    );
  });

  test("leaving Reports gives back the charts' pixels at once", async () => {
    await waitForCharts(ui, ["Income vs Expenses", "Spending Heatmap", "Spending Breakdown"]);
    await app.driver.executeScript(
      `window.__reportCanvases = [...document.querySelectorAll("[data-chart] canvas")];`,
    );
    await ui.click("link", "Budget");
    await ui.waitForPath("/budget");
    const sizes = await app.driver.executeScript(
      `return window.__reportCanvases.map((c) => [c.isConnected, c.width * c.height]);`,
    );
    assert.ok(sizes.length >= 7, `${sizes.length} canvases`);
    assert.deepEqual(
      sizes.filter(([connected, area]) => connected || area > 0),
      [],
    );
  });
});
