// How fast the register is on the 100,000-row benchmark ledger: opening the 40,000-row checking
// register, a search, a save dated today and one dated nine years back, the rows in the
// document while scrolling, the all-accounts register, the web process's memory after it, and
// the checking register opened again after that. A measurement, not a test: it prints each
// figure with its aim. Run by hand, from the repository's root:
//
//   bash e2e/run.sh build-release/quillmarsh bench/register-speed.js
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
  timedStagesScript,
  watchArrivals,
  webProcessMemory,
} from "../support/bench-ledger.js";
import {
  clickChecking,
  firstRowDrawn,
  money,
  rowShowing,
  searchNineYearsBack,
  shownCount,
  sidebarShowing,
  typeNewRow,
  typeSearch as type,
} from "../support/bench-pages.js";
import { sleep } from "../support/keyboard.js";

describe("the register of a 100,000-row ledger (benchmark)", () => {
  let app;
  let ui;
  let ledger;
  let checking;

  before(async () => {
    ({ app, ui, ledger } = await launchOnBenchmarkLedger());
    const accounts = await invokeOk(app.driver, "account_list", { ledgerId: ledger.id });
    checking = accounts.find((a) => a.name === "Main Checking");
    await ui.openLedger(ledger.id, "/budget/settings");
    await ui.role("button", /^Main Checking /);
    await watchArrivals(app.driver);
  });

  after(() => closeCleanly(app));

  test("opening, searching, saving and scrolling the registers", async () => {
    const driver = app.driver;
    const timed = (start, ready) => driver.executeAsyncScript(timedScript(start, ready));
    const rowCount = "return document.querySelectorAll('[role=\"row\"]').length;";
    const stages = (start, ...ready) => driver.executeAsyncScript(timedStagesScript(start, ready));
    const [open, openWhole] = await stages(
      resetArrival() + clickChecking,
      firstRowDrawn,
      `Number(${shownCount}) > 40000`,
    );
    const openArrival = await arrival(driver);

    // Again from the cache (the rows stay fresh for 30 seconds): the page's own share.
    await driver.executeScript("history.back()");
    await ui.waitForPath("/budget/settings");
    const cached = await timed(clickChecking, firstRowDrawn);

    const all = await driver.executeScript(`return ${shownCount};`);
    const search = await timed(type("z"), `${shownCount} !== ${JSON.stringify(all)}`);
    const some = await driver.executeScript(`return ${shownCount};`);
    const search2 = await timed(type("zzzz"), `${shownCount} !== ${JSON.stringify(some)}`);
    await ui.click("button", "Clear search");
    await ui.driver.wait(
      async () => (await driver.executeScript(`return ${shownCount};`)) === all,
      120000,
    );

    // A row dated today through the entry form, until its running balance and the sidebar's
    // balance show the new figure.
    await typeNewRow(ui);
    const expected = money(checking.current_balance_minor - 1234);
    const [save, saveSidebar] = await stages(
      `document.activeElement.dispatchEvent(
         new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));`,
      rowShowing("Benchmark Payee", expected),
      sidebarShowing(expected),
    );

    // A row nine years back, shown through a search for its payee, until its running balance
    // shows; the core's command, its events and the refresh are all in it.
    const { today, backDated, input } = await searchNineYearsBack(ui, checking.id);
    const saveBack = await timed(
      `window.__QM__.invoke("transaction_create_regular", { ledgerId: ${JSON.stringify(ledger.id)},
         input: ${JSON.stringify(input)} });`,
      rowShowing("Benchmark Nine Years"),
    );
    await ui.click("button", "Clear search");
    await ui.driver.wait(
      async () => Number(await driver.executeScript(`return ${shownCount};`)) > 40000,
      120000,
    );

    const scroller = "document.querySelector('main')";
    let most = 0;
    for (const at of [0, 0.1, 0.5, 0.9, 1]) {
      await driver.executeScript(
        `const main = ${scroller}; main.scrollTop = (main.scrollHeight - main.clientHeight) * ${at};`,
      );
      await sleep(200);
      most = Math.max(most, await driver.executeScript(rowCount));
    }
    await driver.executeScript(`${scroller}.scrollTop = 0;`);

    // The core's share of the two saves: the commands alone, with their events.
    const command = (date) =>
      driver.executeAsyncScript(
        `const [input, ledgerId, done] = arguments;
         const t0 = performance.now();
         window.__QM__.invoke("transaction_create_regular", { ledgerId, input }).then(
           () => done(Math.round(performance.now() - t0)));`,
        { ...input, payee: "Benchmark Core", amount_minor: -1, date },
        ledger.id,
      );
    const createdToday = await command(today);
    const createdBack = await command(backDated);

    // The all-accounts register: every row of the ledger.
    await sleep(2000);
    const [openAll, openAllWhole] = await stages(
      resetArrival() +
        `Array.from(document.querySelectorAll("a")).find((a) => a.textContent.trim() === "All Accounts").click();`,
      `location.pathname.endsWith("/accounts/all") && ${firstRowDrawn}`,
      `location.pathname.endsWith("/accounts/all") && Number(${shownCount}) > 100000`,
    );
    const allArrival = await arrival(driver);
    await sleep(3000);
    const memory = webProcessMemory(app.program.child.pid);
    // Once the collector has taken what the read left behind.
    await sleep(15000);
    const settledMemory = webProcessMemory(app.program.child.pid);

    // Back to the checking register, whose list the cache may have let go beside the
    // all-accounts one.
    const [back, backWhole] = await stages(
      resetArrival() + clickChecking,
      `!location.pathname.endsWith("/accounts/all") && ${firstRowDrawn}`,
      `!location.pathname.endsWith("/accounts/all") && Number(${shownCount}) > 40000`,
    );
    const backArrival = await arrival(driver);

    // The read alone, last: the copy of the rows it makes would count in the memory above.
    const read = await driver.executeAsyncScript(
      `const [ledgerId, accountId, done] = arguments;
       const t0 = performance.now();
       window.__QM__.invoke("transaction_list", { ledgerId, accountId }).then((reply) =>
         done([Math.round(performance.now() - t0), reply.transactions.length]));`,
      ledger.id,
      checking.id,
    );
    assert.ok(read[1] > 40000, `${read[1]} rows`);

    // The newest months come first; the whole list follows, and is in when it has drawn.
    const wholeAt = (whole, came) =>
      came
        ? `every row drawn at ${whole} ms, the whole list arrived at ${came[0]} ms`
        : "from the cache";
    const lines = [
      `40,001-row checking register of a 100,000-row ledger (${loadLine()})`,
      figure(
        `open to first rows (${wholeAt(openWhole, openArrival)}; transaction_list alone ${read[0]} ms, again from the cache ${cached} ms)`,
        open,
        "300 ms",
      ),
      figure(`one search character (a second: ${search2} ms)`, search, "150 ms"),
      figure(
        `a row dated today saved to its running balance (the command alone ${createdToday} ms)`,
        save,
        "150 ms",
      ),
      figure(
        "the same row to the sidebar's balance (it waits 150 ms itself)",
        saveSidebar,
        "350 ms",
      ),
      figure(
        `a row dated nine years back saved to its running balance (the command alone ${createdBack} ms)`,
        saveBack,
        "500 ms",
      ),
      figure(`rows in the document while scrolling`, most, "under 100", "rows"),
      figure(
        `all-accounts register open to first rows (${wholeAt(openAllWhole, allArrival)})`,
        openAll,
        "first rows as soon as they are there",
      ),
      figure(
        "web process's resident memory after the all-accounts register",
        memory,
        "600 MiB",
        "MiB",
      ),
      figure("the same 15 seconds later", settledMemory, "600 MiB", "MiB"),
      figure(
        `back to the checking register after it, to first rows (${wholeAt(backWhole, backArrival)})`,
        back,
        "first rows as soon as they are there",
      ),
    ];
    console.log(lines.join("\n"));
    assert.ok(most < 100, `${most} rows in the document`);
  });
});
