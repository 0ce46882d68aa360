// How fast the window stays through one long session on the 100,000-row benchmark ledger, as a
// person works: "Open" to the budget grid, the 40,000-row checking register, a search typed and
// cleared, a save dated today and one nine years back, the all-accounts register, the reports
// one after another, the budget again and Enter in one of its cells, with the web process's
// memory after the all-accounts register and after Reports. Every step follows the one before in
// the same page, so what earlier screens left behind counts. A measurement, not a test: it
// prints each figure beside its aim and the core's floor, and a line `session-figures {…}` that
// `session-table.js` gathers from several launches. Run by hand, from the repository's root:
//
//   bash e2e/run.sh build-release/quillmarsh e2e/bench/session-speed.js
//
// It uses the ledger QM_BENCH_LEDGER names, else bench/data/ledger-100000.sqlite when
// `make bench` made it, else generates one once into build/e2e-bench/. With QM_BENCH_TRACE=1 it
// also prints, step by step, every reply the page read (its size and its parse) and every gap
// of more than 50 ms between the page's frames; QM_BENCH_PROGRAM_LOG names a file for what the
// program and its web process wrote.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, test } from "node:test";

import { Key } from "selenium-webdriver";

import { closeCleanly, invokeOk } from "../support/app.js";
import {
  launchOnBenchmarkLedger,
  loadLine,
  timedScript,
  timedKey,
  timedStagesScript,
  webProcessMemory,
} from "../support/bench-ledger.js";
import {
  chooseTab,
  clickChecking,
  clickLink,
  firstRowDrawn,
  gridDrawn,
  gridRows,
  money,
  reportShown,
  rowShowing,
  searchNineYearsBack,
  setAppState,
  shownCount,
  sidebarShowing,
  typeNewRow,
  typeSearch as type,
} from "../support/bench-pages.js";
import { FIGURES } from "../support/session-figures.js";
import { sleep } from "../support/keyboard.js";

// The month the budget shows: the benchmark ledger's rows end with 2024.
const YEAR = 2024;
const MONTH = 6;

const TRACE_SCRIPT = `
  window.__benchTrace = [];
  const notes = window.__benchTrace;
  // The bridge parses every reply with the page's JSON.parse, looked up at each call.
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    const at = performance.now();
    const value = parse.call(JSON, text, reviver);
    if (typeof text === "string" && text.length > 2) {
      notes.push({ at, reply: text.slice(0, 70), size: text.length, took: Math.round(performance.now() - at) });
    }
    return value;
  };
  let last = performance.now();
  const frame = (now) => {
    if (now - last > 50) notes.push({ gap: Math.round(now - last), at: now });
    last = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

describe("one long session on a 100,000-row ledger (benchmark)", () => {
  let app;
  let ui;
  let ledger;

  before(async () => {
    ({ app, ui, ledger } = await launchOnBenchmarkLedger());
  });

  after(async () => {
    await closeCleanly(app);
    // What the program and its web process wrote (with JSC_logGC=1: every collection).
    if (process.env.QM_BENCH_PROGRAM_LOG) {
      fs.writeFileSync(process.env.QM_BENCH_PROGRAM_LOG, app.program.output());
    }
  });

  test("the budget, the registers, the reports and the budget again, in one page", async () => {
    const driver = app.driver;
    const timed = (start, ready) => driver.executeAsyncScript(timedScript(start, ready));
    const stages = (start, ...ready) => driver.executeAsyncScript(timedStagesScript(start, ready));
    const memory = () => webProcessMemory(app.program.child.pid);
    const count = async () => driver.executeScript(`return ${shownCount};`);
    const f = {};
    // With QM_BENCH_TRACE set, the page notes every reply it reads and every gap of more than
    // 50 ms between its frames, and the script prints them step by step at the end.
    const trace = Boolean(process.env.QM_BENCH_TRACE);
    const mark = (step) =>
      trace &&
      driver.executeScript(
        "window.__benchTrace.push({ step: arguments[0], at: performance.now() });",
        step,
      );

    const groups = await invokeOk(driver, "category_group_list", { ledgerId: ledger.id });
    const rows = gridRows(groups);

    // "Open" in the budget list, no budget open yet, the budget in three months.
    await setAppState(driver, { year: YEAR, month: MONTH });
    await driver.get("quillmarsh://localhost/");
    await ui.role("button", "Open");
    if (trace) await driver.executeScript(TRACE_SCRIPT);
    await sleep(2000);
    await mark("open");
    f.open = await timed(
      `[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Open").click();`,
      gridDrawn(rows),
    );
    // The start-up sweep (recurring rules, loan interest) and its reads settle.
    await sleep(5000);

    await mark("checking");
    f.checking = (await stages(clickChecking, firstRowDrawn, `Number(${shownCount}) > 40000`))[0];
    await sleep(1000);

    const all = await count();
    await mark("search1");
    f.search1 = await timed(type("g"), `${shownCount} !== ${JSON.stringify(all)}`);
    await sleep(500);
    const some = await count();
    await mark("search2");
    f.search2 = await timed(type("go"), `${shownCount} !== ${JSON.stringify(some)}`);
    await sleep(500);
    await mark("searchClear");
    f.searchClear = await timed(
      `document.querySelector('button[aria-label="Clear search"]').click();`,
      `${shownCount} === ${JSON.stringify(all)}`,
    );
    await sleep(1000);

    // A row dated today through the entry form, to its running balance and the sidebar's.
    const checking = (await invokeOk(driver, "account_list", { ledgerId: ledger.id })).find(
      (a) => a.name === "Main Checking",
    );
    await typeNewRow(ui);
    const expected = money(checking.current_balance_minor - 1234);
    await mark("saveToday");
    [f.saveToday, f.saveTodaySidebar] = await stages(
      `document.activeElement.dispatchEvent(
         new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));`,
      rowShowing("Benchmark Payee", expected),
      sidebarShowing(expected),
    );
    await sleep(1000);

    // A row nine years back, shown through a search for its payee, to its running balance.
    const { today, backDated, input } = await searchNineYearsBack(ui, checking.id);
    await mark("saveBack");
    f.saveBack = await timed(
      `window.__QM__.invoke("transaction_create_regular", { ledgerId: ${JSON.stringify(ledger.id)},
         input: ${JSON.stringify(input)} });`,
      rowShowing("Benchmark Nine Years"),
    );
    await ui.click("button", "Clear search");
    await driver.wait(async () => Number(await count()) > 40000, 120000);
    await sleep(2000);

    await mark("allAccounts");
    f.allAccounts = (
      await stages(
        clickLink("All Accounts"),
        `location.pathname.endsWith("/accounts/all") && ${firstRowDrawn}`,
        `location.pathname.endsWith("/accounts/all") && Number(${shownCount}) > 100000`,
      )
    )[0];
    await sleep(3000);
    f.memoryAll = memory();

    // Reports open on this month, which has no rows; the month before has none either.
    await mark("reports");
    f.reports = await timed(clickLink("Reports"), reportShown("Cash Flow"));
    await sleep(1500);
    await mark("previousMonth");
    f.previousMonth = await timed(
      `document.querySelector('button[aria-label="Previous month"]').click();`,
      reportShown("Cash Flow", "drawn-or-none"),
    );
    await sleep(1500);
    for (const [key, name] of [
      ["netWorth", "Net Worth"],
      ["accountHistory", "Account History"],
      ["cashFlow", "Cash Flow"],
    ]) {
      await mark(key);
      f[key] = await timed(chooseTab(name), reportShown(name, "drawn-or-none"));
      await sleep(1000);
    }
    await sleep(2000);
    f.memoryReports = memory();

    await mark("budget");
    f.budget = await timed(clickLink("Budget"), gridDrawn(rows));
    await sleep(1500);

    // Enter in a cell of the middle month until its Available to Budget shows the new figure.
    const category = groups
      .filter((g) => !g.is_system_category_group && !g.is_hidden)
      .flatMap((g) => (g.categories ?? []).filter((c) => !c.is_hidden && !c.is_system_category))[0];
    const title = `${new Date(YEAR, MONTH - 1).toLocaleString("en-US", { month: "short" }).toUpperCase()} ${YEAR}`;
    const atb = `document.querySelectorAll('[role="table"][aria-label="Budget"] [role="columnheader"]')[2]
      ?.querySelector(".text-xl")?.textContent`;
    const cells = [];
    for (let i = 0; i < 3; i++) {
      const button = await ui.role(
        "button",
        new RegExp(`^Budgeted for ${category.name}, ${title}:`),
      );
      await button.click();
      const field = await ui.role("textbox", `Budgeted for ${category.name}, ${title}`);
      await driver.executeScript("arguments[0].select()", field);
      await field.sendKeys(`${4321 + i}.25`);
      const before = await driver.executeScript(`return ${atb};`);
      await mark(`budgetCell ${i + 1}`);
      cells.push(await timedKey(driver, field, Key.ENTER, `${atb} !== ${JSON.stringify(before)}`));
      await sleep(1000);
    }
    f.budgetCell = [...cells].sort((a, b) => a - b)[1];
    await sleep(2000);
    f.memoryEnd = memory();

    // The floors: the core's commands alone, timed in the page (a median of three).
    const command = (cmd, args) =>
      driver.executeAsyncScript(
        `const [cmd, args, done] = arguments;
         (async () => {
           const times = [];
           for (let i = 0; i < 3; i++) {
             const t0 = performance.now();
             await window.__QM__.invoke(cmd, args);
             times.push(performance.now() - t0);
           }
           return Math.round(times.sort((a, b) => a - b)[1]);
         })().then(done);`,
        cmd,
        args,
      );
    await mark("floors");
    const row = (date) => ({
      ledgerId: ledger.id,
      input: { ...input, payee: "Benchmark Core", amount_minor: -1, date },
    });
    f.floorToday = await command("transaction_create_regular", row(today));
    f.floorBack = await command("transaction_create_regular", row(backDated));
    f.floorBudget = await command("budget_get_month_range", {
      ledgerId: ledger.id,
      input: { start_year: YEAR, start_month: MONTH - 1, end_year: YEAR, end_month: MONTH + 1 },
    });
    f.floorCell = await command("budget_update_amount", {
      ledgerId: ledger.id,
      categoryId: category.id,
      year: YEAR,
      month: MONTH,
      budgetedMinor: 12300,
    });

    const lines = [`one session on a 100,000-row ledger (${loadLine()})`];
    for (const [key, what, aim, floor, unit = "ms"] of FIGURES) {
      const value = f[key] ?? "—";
      const over = typeof f[key] === "number" && f[key] > aim ? "  OVER" : "";
      const floorText = floor ? `, floor ${f[floor]} ms` : "";
      lines.push(`${what}: ${value} ${unit} (aim ${aim} ${unit}${floorText})${over}`);
    }
    lines.push(`Enter in a budget cell, each of three: ${cells.join(", ")} ms`);
    console.log(lines.join("\n"));
    if (trace) {
      const notes = await driver.executeScript("return window.__benchTrace;");
      let from = 0;
      for (const note of notes) {
        if (note.step) {
          from = note.at;
          console.log(`-- ${note.step}`);
        } else if (note.gap) {
          console.log(`   frame gap ${note.gap} ms ending at +${Math.round(note.at - from)}`);
        } else {
          console.log(
            `   +${Math.round(note.at - from)} reply of ${note.size} characters, parsed in ${note.took} ms: ${note.reply}`,
          );
        }
      }
    }
    console.log(`session-figures ${JSON.stringify({ load: loadLine(), ...f })}`);
    assert.ok(Object.keys(f).length >= FIGURES.length);
  });
});
