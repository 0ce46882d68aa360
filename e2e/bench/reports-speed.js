// How fast the reports are on the 100,000-row benchmark ledger: opening Reports with the ledger's
// rows still to be read, stepping from month to month, choosing each report and choosing it
// again, and the web process's memory with Reports and the all-accounts register open. A
// measurement, not a test: it prints each figure with its aim. Run by hand, from the
// repository's root:
//
//   bash e2e/run.sh build-release/quillmarsh bench/reports-speed.js
//
// It uses bench/data/ledger-100000.sqlite when `make bench` made it, else generates one once
// into build/e2e-bench/.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { closeCleanly, invokeOk } from "../support/app.js";
import {
  arrival,
  figure,
  launchOnBenchmarkLedger,
  loadLine,
  resetArrival,
  timedScript,
  watchArrivals,
  webProcessMemory,
} from "../support/bench-ledger.js";
import { chooseTab, clickLink, reportShown } from "../support/bench-pages.js";
import { sleep } from "../support/keyboard.js";

describe("the reports of a 100,000-row ledger (benchmark)", () => {
  let app;
  let ui;
  let ledger;

  before(async () => {
    ({ app, ui, ledger } = await launchOnBenchmarkLedger());
    await ui.openLedger(ledger.id, "/budget/settings");
    await ui.role("link", "Reports");
    await watchArrivals(app.driver);
  });

  after(() => closeCleanly(app));

  test("opening Reports, stepping through months and choosing each report", async () => {
    const driver = app.driver;
    const timed = (start, ready) => driver.executeAsyncScript(timedScript(start, ready));
    const clickButton = (label) =>
      `document.querySelector('button[aria-label=${JSON.stringify(label)}]').click();`;

    // The reports open on this month; the benchmark ledger's rows end with 2024.
    const cold = await timed(resetArrival() + clickLink("Reports"), reportShown("Cash Flow"));
    const coldArrival = await arrival(driver);
    const last = (await invokeOk(driver, "ledger_stats_list", {})).find(
      (s) => s.ledger_id === ledger.id,
    ).last_transaction_date;
    const [year, month] = last.split("-").map(Number);
    const names = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split(" ");
    const label = await ui.role("button", /^[A-Z][a-z]{2} \d{4}$/);
    const current = Number((await label.getText()).split(" ")[1]);
    await label.click();
    for (let y = current; y > year; y -= 1) await ui.click("button", "Previous year");
    const monthName = `${names[month - 1]} ${year}`;
    await ui.role("button", monthName);
    // The first month with rows: Cash Flow's charts are drawn for the first time.
    const picked = await timed(
      `document.querySelector('button[aria-label=${JSON.stringify(monthName)}]').click();`,
      reportShown("Cash Flow", "drawn"),
    );
    await sleep(1500);
    // Another month, then back to one shown a moment ago.
    const previous = await timed(clickButton("Previous month"), reportShown("Cash Flow", "drawn"));
    await sleep(1500);
    const back = await timed(clickButton("Next month"), reportShown("Cash Flow", "drawn"));
    await sleep(1500);

    const figures = {};
    // Twice round: the first draws Net Worth and Account History for the first time; the second
    // finds every report drawn already.
    for (const round of [1, 2]) {
      for (const name of ["Net Worth", "Account History", "Cash Flow"]) {
        const ms = await timed(chooseTab(name), reportShown(name, "drawn"));
        figures[name] = [...(figures[name] ?? []), ms];
        await sleep(1000);
      }
    }
    await sleep(2000);
    const memoryReports = webProcessMemory(app.program.child.pid);

    // The all-accounts register shares the reports' read of every row; Reports opened after it
    // finds them in the cache.
    await driver.executeScript(clickLink("All Accounts"));
    await ui.driver.wait(
      () =>
        driver.executeScript(
          `return location.pathname.endsWith("/accounts/all") &&
             document.querySelector('[role="table"] [role="row"][tabindex]') !== null;`,
        ),
      120000,
    );
    await sleep(3000);
    const memoryRegister = webProcessMemory(app.program.child.pid);
    const reopened = await timed(resetArrival() + clickLink("Reports"), reportShown("Cash Flow"));
    const reread = await arrival(driver);
    await sleep(3000);
    const memoryBoth = webProcessMemory(app.program.child.pid);

    // The read alone, last: the copy of the rows it makes would count in the memory above.
    const read = await driver.executeAsyncScript(
      `const [ledgerId, done] = arguments;
       const t0 = performance.now();
       window.__QM__.invoke("transaction_list", { ledgerId }).then((reply) =>
         done([Math.round(performance.now() - t0), reply.transactions.length]));`,
      ledger.id,
    );
    assert.ok(read[1] >= 100000, `${read[1]} rows`);

    const [nwFirst, nwAgain] = figures["Net Worth"];
    const [ahFirst, ahAgain] = figures["Account History"];
    const [cfFirst, cfAgain] = figures["Cash Flow"];
    const lines = [
      `reports of a ${read[1].toLocaleString("en-US")}-row ledger (${loadLine()})`,
      figure(
        `Reports open with the rows still to be read, to this month's Cash Flow settled (the rows arrived after ${coldArrival?.[0] ?? "—"} ms; transaction_list alone ${read[0]} ms)`,
        cold,
        "1000 ms",
      ),
      figure(`${monthName} picked, Cash Flow's charts drawn for the first time`, picked, "300 ms"),
      figure("another month (the one before), Cash Flow drawn", previous, "300 ms"),
      figure(`back to ${monthName}, Cash Flow drawn`, back, "300 ms"),
      figure(`Net Worth chosen (the first time ${nwFirst} ms) again`, nwAgain, "150 ms"),
      figure(`Account History chosen (the first time ${ahFirst} ms) again`, ahAgain, "150 ms"),
      figure(`Cash Flow chosen (after the others ${cfFirst} ms) again`, cfAgain, "150 ms"),
      figure(
        `Reports opened again after the all-accounts register (${reread && reread[1] > 1e6 ? `the rows read again: ${reread[1]} characters` : "the rows from the cache"})`,
        reopened,
        "1000 ms",
      ),
      figure("web process's resident memory with Reports open", memoryReports, "400 MiB", "MiB"),
      figure(
        "web process's resident memory after the all-accounts register",
        memoryRegister,
        "400 MiB",
        "MiB",
      ),
      figure(
        "web process's resident memory after the all-accounts register and Reports",
        memoryBoth,
        "400 MiB",
        "MiB",
      ),
    ];
    console.log(lines.join("\n"));
  });
});
