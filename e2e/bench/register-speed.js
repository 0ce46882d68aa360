// How fast the register is on the 100,000-row benchmark ledger: opening the 40,000-row checking
// register, a search, a save, and how many rows scrolling puts in the document. A measurement,
// not a test: it prints its figures. Run by hand, from the repository's root:
//
//   bash e2e/run.sh build/quillmarsh bench/register-speed.js
//
// It uses bench/data/ledger-100000.sqlite when `make bench` made it, else generates one once
// into build/e2e-bench/.
import assert from "node:assert/strict";
import os from "node:os";
import { after, before, describe, test } from "node:test";

import { Key } from "selenium-webdriver";

import { closeCleanly, invokeOk } from "../support/app.js";
import { launchOnBenchmarkLedger } from "../support/bench-ledger.js";
import { sleep, press, chord, focusOn, pageToday } from "../support/keyboard.js";

// Runs `start` in the page and resolves with the milliseconds until `ready` (an expression) holds
// on a drawn frame. The code goes into the script itself: the page's policy forbids building
// functions from text.
function timedScript(start, ready) {
  return `
    const done = arguments[arguments.length - 1];
    const t0 = performance.now();
    ${start}
    const tick = () => {
      if (${ready}) requestAnimationFrame(() => done(Math.round(performance.now() - t0)));
      else requestAnimationFrame(tick);
    };
    tick();`;
}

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
  });

  after(() => closeCleanly(app));

  test("opening, searching, saving and scrolling the 40,000-row checking register", async () => {
    const timed = (start, ready) => app.driver.executeAsyncScript(timedScript(start, ready));
    const rowCount = "return document.querySelectorAll('[role=\"row\"]').length;";
    const clickChecking = `Array.from(document.querySelectorAll("aside button"))
      .find((b) => b.textContent.startsWith("Main Checking")).click();`;
    const firstRowDrawn = `document.querySelector('[role="table"] [role="row"][tabindex]') !== null`;
    const shownCount = `document.querySelector('[role="table"]')?.getAttribute("aria-rowcount")`;
    const type = (text) => `
      const input = document.querySelector('input[aria-label="Search transactions"]');
      input.focus();
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, ${JSON.stringify(text)});
      input.dispatchEvent(new Event("input", { bubbles: true }));`;

    const open = await timed(clickChecking, firstRowDrawn);
    const read = await app.driver.executeAsyncScript(
      `const [ledgerId, accountId, done] = arguments;
       const t0 = performance.now();
       window.__QM__.invoke("transaction_list", { ledgerId, accountId }).then((reply) =>
         done([Math.round(performance.now() - t0), reply.transactions.length]));`,
      ledger.id,
      checking.id,
    );
    assert.equal(read[1], 40001);

    // Again from the cache (the rows stay fresh for 30 seconds): the page's own share.
    await app.driver.executeScript("history.back()");
    await ui.waitForPath("/budget/settings");
    const cached = await timed(clickChecking, firstRowDrawn);

    const all = await app.driver.executeScript(`return ${shownCount};`);
    const search = await timed(type("z"), `${shownCount} !== ${JSON.stringify(all)}`);
    const some = await app.driver.executeScript(`return ${shownCount};`);
    const search2 = await timed(type("zzzz"), `${shownCount} !== ${JSON.stringify(some)}`);
    await ui.click("button", "Clear search");
    await ui.driver.wait(
      async () => (await app.driver.executeScript(`return ${shownCount};`)) === all,
      120000,
    );

    await chord(ui, "n");
    await focusOn(ui, "Date");
    await press(ui, Key.ENTER, "Benchmark Payee", Key.ARROW_DOWN, Key.ENTER);
    await ui.role("listbox");
    await press(ui, "Groc");
    await sleep(300);
    await press(ui, Key.ENTER);
    await focusOn(ui, "Memo");
    await press(ui, Key.TAB, "12.34");
    const expected = ((checking.current_balance_minor - 1234) / 100).toLocaleString("en-US", {
      minimumFractionDigits: 2,
    });
    const save = await timed(
      `document.activeElement.dispatchEvent(
         new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));`,
      `Array.from(document.querySelectorAll('[role="row"][tabindex]')).some((row) =>
         row.textContent.includes("Benchmark Payee") && row.textContent.includes(${JSON.stringify(expected)}))`,
    );

    const scroller = "document.querySelector('main')";
    let most = 0;
    for (const at of [0, 0.1, 0.5, 0.9, 1]) {
      await app.driver.executeScript(
        `const main = ${scroller}; main.scrollTop = (main.scrollHeight - main.clientHeight) * ${at};`,
      );
      await sleep(200);
      most = Math.max(most, await app.driver.executeScript(rowCount));
    }
    await app.driver.executeScript(`${scroller}.scrollTop = 0;`);

    // The core's share of a save: the command alone, with its events.
    const [created] = await app.driver.executeAsyncScript(
      `const [input, ledgerId, done] = arguments;
       const t0 = performance.now();
       window.__QM__.invoke("transaction_create_regular", { ledgerId, input }).then(
         () => done([Math.round(performance.now() - t0)]));`,
      {
        account_id: checking.id,
        category_id: null,
        payee: "Benchmark Core",
        amount_minor: -1,
        date: await pageToday(app.driver),
      },
      ledger.id,
    );

    console.log(
      `# 40,001-row register (load average ${os.loadavg()[0].toFixed(1)}): ` +
        `open to first rows ${open} ms (aim 200; transaction_list alone ${read[0]} ms, ` +
        `again from the cache ${cached} ms), one search character ${search} ms (aim 150; ` +
        `a second ${search2} ms), save to refreshed balances ${save} ms (aim 100; the create ` +
        `command alone ${created} ms), ` +
        `at most ${most} rows in the document while scrolling`,
    );
    assert.ok(most < 100, `${most} rows in the document`);
  });
});
