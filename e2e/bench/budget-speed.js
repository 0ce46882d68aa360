// How fast the budget screen is on the 100,000-row benchmark ledger: from choosing "Budget" in
// the sidebar to the three-month grid being drawn, and from Enter in a budget cell to the
// refreshed figures. A measurement, not a test: it prints its figures and fails only when the
// screen does not come up. Run by hand, from the repository's root:
//
//   build/bench/qm_bench_generate --rows 100000 --seed 1 --out bench/data/ledger-100000.sqlite
//   bash e2e/run.sh build/quillmarsh bench/budget-speed.js
//
// QM_BENCH_LEDGER names another ledger file.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { Key } from "selenium-webdriver";

import { invoke, launch, tempDir } from "../support/app.js";
import { loadLine, timedScript } from "../support/bench-ledger.js";
import { gridDrawn, gridRows, setAppState } from "../support/bench-pages.js";
import { screen } from "../support/screen.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const ledgerFile =
  process.env.QM_BENCH_LEDGER ??
  path.resolve(here, "..", "..", "bench", "data", "ledger-100000.sqlite");
const YEAR = 2024;
const MONTH = 6;
const ROUNDS = 5;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const ms = (value) => `${Math.round(value)} ms`;

async function timeCommand(driver, cmd, args, rounds = ROUNDS) {
  const times = await driver.executeAsyncScript(
    `const [cmd, args, rounds, done] = arguments;
     (async () => {
       const times = [];
       for (let i = 0; i < rounds; i++) {
         const t = performance.now();
         const reply = await window.__QM__.invoke(cmd, args);
         times.push([performance.now() - t, JSON.stringify(reply).length]);
       }
       return times;
     })().then(done, (e) => done([[NaN, String(e)]]));`,
    cmd,
    args,
    rounds,
  );
  return { time: median(times.map((t) => t[0])), bytes: times[0][1] };
}

if (!fs.existsSync(ledgerFile)) {
  console.error(
    `no benchmark ledger at ${ledgerFile}; generate it first (see the top of this file)`,
  );
  process.exit(1);
}

const dataDir = path.join(tempDir(), "data");
fs.mkdirSync(dataDir, { recursive: true });
fs.copyFileSync(ledgerFile, path.join(dataDir, "quillmarsh.db"));

const app = await launch({ dataDir });
const ui = screen(app.driver, { timeout: 60000 });
const driver = app.driver;
try {
  const ledgers = await invoke(driver, "ledger_list");
  const ledger = ledgers.value[0];
  const groups = (await invoke(driver, "category_group_list", { ledgerId: ledger.id })).value;
  const rows = gridRows(groups);

  // "Open" in the budget list (no budget open yet) to the three-month grid drawn.
  await setAppState(driver, { year: YEAR, month: MONTH });
  await driver.get("quillmarsh://localhost/");
  await ui.role("button", "Open");
  await new Promise((resolve) => setTimeout(resolve, 2000));
  const opened = await driver.executeAsyncScript(
    timedScript(
      `[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Open").click();`,
      gridDrawn(rows),
    ),
  );

  await setAppState(driver, { ledgerId: ledger.id, year: YEAR, month: MONTH });
  await driver.get("quillmarsh://localhost/reports");
  await ui.role("link", "Budget");
  // The start-up sweep (recurring rules, loan interest) and its reads settle first.
  await new Promise((resolve) => setTimeout(resolve, 5000));

  // Clicks "Budget" in the page and waits, frame by frame, until the grid is drawn: until the
  // frame that first shows it has been rendered (a message posted from that frame's callbacks is
  // taken after its rendering).
  const openBudget = () =>
    driver.executeAsyncScript(
      `const [rows, done] = arguments;
       const link = [...document.querySelectorAll("a")].find((a) => a.textContent.trim() === "Budget");
       const start = performance.now();
       link.click();
       const poll = () => {
         if (!${gridDrawn("rows")}) return requestAnimationFrame(poll);
         const channel = new MessageChannel();
         channel.port1.onmessage = () => done(performance.now() - start);
         channel.port2.postMessage(null);
       };
       requestAnimationFrame(poll);`,
      rows,
    );
  const leave = async () => {
    await ui.click("link", "Reports");
    await ui.waitForPath("/reports");
  };

  const first = await openBudget();
  const again = [];
  for (let i = 0; i < ROUNDS; i++) {
    await leave();
    again.push(await openBudget());
  }

  // Enter in a cell of the middle month until the pulsing of the later months ends, which is
  // when the refreshed figures have been read and drawn.
  const category = groups
    .filter((g) => !g.is_system_category_group && !g.is_hidden)
    .flatMap((g) => (g.categories ?? []).filter((c) => !c.is_hidden && !c.is_system_category))[0];
  const title = `${new Date(YEAR, MONTH - 1).toLocaleString("en-US", { month: "short" }).toUpperCase()} ${YEAR}`;
  const enterTimes = [];
  const optimisticTimes = [];
  const atbTimes = [];
  for (let i = 0; i < ROUNDS; i++) {
    const button = await ui.role("button", new RegExp(`^Budgeted for ${category.name}, ${title}:`));
    await button.click();
    const field = await ui.role("textbox", `Budgeted for ${category.name}, ${title}`);
    await driver.executeScript("arguments[0].select()", field);
    await field.sendKeys(`${4321 + i}.25`);
    // The edited month is the middle one: the third column header (after the names').
    const atb = `document.querySelectorAll('[role="table"][aria-label="Budget"] [role="columnheader"]')[2]
      .querySelector(".text-xl")?.textContent`;
    const atbBefore = await driver.executeScript(`return ${atb};`);
    await driver.executeScript(
      `window.__bench = { start: 0, shown: 0, marked: false, done: 0, atb: 0 };
       const b = window.__bench;
       window.addEventListener("keydown", (e) => { if (e.key === "Enter") b.start = performance.now(); },
         { capture: true, once: true });
       const observer = new MutationObserver(() => {
         if (!b.start) return;
         if (!b.shown && !document.querySelector('[role="textbox"]')) b.shown = performance.now();
         if (!b.atb && ${atb} !== ${JSON.stringify(atbBefore)}) b.atb = performance.now();
         const busy = document.querySelector("[data-updating]");
         if (busy) b.marked = true;
         else if (b.marked) { b.done = performance.now(); observer.disconnect(); }
       });
       observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });`,
    );
    await field.sendKeys(Key.ENTER);
    await driver.wait(() => driver.executeScript("return window.__bench.done > 0"), 30000);
    const b = await driver.executeScript("return window.__bench");
    enterTimes.push(b.done - b.start);
    atbTimes.push((b.atb || b.done) - b.start);
    optimisticTimes.push(b.shown - b.start);
  }

  // Where the time goes: each command the screen waits for, timed in the page (the core's work,
  // the JSON both ways and the bridge).
  const range = {
    ledgerId: ledger.id,
    input: { start_year: YEAR, start_month: MONTH - 1, end_year: YEAR, end_month: MONTH + 1 },
  };
  const monthRange = await timeCommand(driver, "budget_get_month_range", range);
  const groupList = await timeCommand(driver, "category_group_list", { ledgerId: ledger.id });
  const ledgerGet = await timeCommand(driver, "ledger_get", { id: ledger.id });
  const update = await timeCommand(driver, "budget_update_amount", {
    ledgerId: ledger.id,
    categoryId: category.id,
    year: YEAR,
    month: MONTH,
    budgetedMinor: 12300,
  });
  const info = await timeCommand(driver, "app_get_info", {});

  console.log(
    `budget screen on ${path.basename(ledgerFile)}: ${rows} rows, ${title} in three months (${loadLine()})`,
  );
  console.log(`"Open" in the budget list to the grid drawn: ${ms(opened)} (aim 600 ms)`);
  console.log(
    `Enter in a cell to the month's new Available to Budget drawn: ${ms(median(atbTimes))} (median of ${ROUNDS}; aim 100 ms)`,
  );
  console.log(
    `choosing Budget to the grid drawn: first ${ms(first)}, again ${ms(median(again))} (median of ${ROUNDS}; aim 150 ms)`,
  );
  console.log(
    `Enter to the refreshed figures: ${ms(median(enterTimes))} (median of ${ROUNDS}; aim 100 ms); the typed amount shows after ${ms(median(optimisticTimes))}`,
  );
  console.log(
    `  budget_get_month_range (3 months): ${ms(monthRange.time)}, ${monthRange.bytes} bytes`,
  );
  console.log(
    `  category_group_list: ${ms(groupList.time)}, ${groupList.bytes} bytes (read twice: with and without hidden)`,
  );
  console.log(`  budget_update_amount: ${ms(update.time)}`);
  console.log(
    `  ledger_get: ${ms(ledgerGet.time)}; app_get_info (the bridge alone): ${ms(info.time)}`,
  );
} finally {
  await app.close();
}
