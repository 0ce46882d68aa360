// How fast the reports are on the 100,000-row benchmark ledger: the time from choosing a report
// to its charts drawn, first with the ledger's rows still to be read, then for each report with
// the rows in the cache. A measurement, not a test: it prints its figures. Run by hand, from the
// repository's root:
//
//   bash e2e/run.sh build/quillmarsh bench/reports-speed.js
//
// It uses bench/data/ledger-100000.sqlite when `make bench` made it, else generates one once
// into build/e2e-bench/.
import assert from "node:assert/strict";
import os from "node:os";
import { after, before, describe, test } from "node:test";

import { closeCleanly, invokeOk } from "../support/app.js";
import { launchOnBenchmarkLedger } from "../support/bench-ledger.js";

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

// A tab of the reports activates on the mouse button going down, as a person's click does.
const chooseTab = (name) => `
  const tab = Array.from(document.querySelectorAll('[role="tab"]'))
    .find((t) => t.textContent.trim() === ${JSON.stringify(name)});
  tab.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 }));
  tab.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, cancelable: true, button: 0 }));
  tab.click();`;

// The chosen report is on screen, nothing in it still loads, and every chart of it has painted.
const reportDrawn = (name) => `(() => {
  const tab = Array.from(document.querySelectorAll('[role="tab"]'))
    .find((t) => t.textContent.trim() === ${JSON.stringify(name)});
  const panel = tab && document.getElementById(tab.getAttribute("aria-controls"));
  if (!panel || panel.querySelector('[role="status"]')) return false;
  const charts = Array.from(panel.querySelectorAll("[data-chart]"));
  return charts.length > 0 && charts.every((c) => c.dataset.drawn === "true");
})()`;

describe("the reports of a 100,000-row ledger (benchmark)", () => {
  let app;
  let ui;
  let ledger;

  before(async () => {
    ({ app, ui, ledger } = await launchOnBenchmarkLedger());
    await ui.openLedger(ledger.id, "/budget/settings");
    await ui.role("link", "Reports");
  });

  after(() => closeCleanly(app));

  test("choosing each report until its charts are drawn", async () => {
    const timed = (start, ready) => app.driver.executeAsyncScript(timedScript(start, ready));
    const openReports = `Array.from(document.querySelectorAll("a"))
      .find((a) => a.textContent.trim() === "Reports").click();`;
    const settled = (name) => `(() => {
      const tab = Array.from(document.querySelectorAll('[role="tab"]'))
        .find((t) => t.textContent.trim() === ${JSON.stringify(name)});
      const panel = tab && document.getElementById(tab.getAttribute("aria-controls"));
      return !!panel && !panel.querySelector('[role="status"]');
    })()`;

    // The reports open on this month; the benchmark ledger's rows end with 2024.
    const cold = await timed(openReports, settled("Cash Flow"));
    const read = await app.driver.executeAsyncScript(
      `const [ledgerId, done] = arguments;
       const t0 = performance.now();
       window.__QM__.invoke("transaction_list", { ledgerId }).then((reply) =>
         done([Math.round(performance.now() - t0), reply.transactions.length]));`,
      ledger.id,
    );
    assert.ok(read[1] >= 100000, `${read[1]} rows`);
    const last = (await invokeOk(app.driver, "ledger_stats_list", {})).find(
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
    const picked = await timed(
      `document.querySelector('button[aria-label=${JSON.stringify(monthName)}]').click();`,
      reportDrawn("Cash Flow"),
    );

    const figures = {};
    // Twice round: the second finds each report's figures already computed, so it times the
    // drawing alone.
    for (const round of [1, 2]) {
      for (const name of ["Net Worth", "Account History", "Cash Flow"]) {
        const ms = await timed(chooseTab(name), reportDrawn(name));
        figures[name] = round === 1 ? [ms] : [...figures[name], ms];
      }
    }

    const shown = Object.entries(figures)
      .map(([name, [first, second]]) => `${name} ${first} ms (again ${second} ms)`)
      .join(", ");
    console.log(
      `# reports of a ${read[1].toLocaleString("en-US")}-row ledger (load average ` +
        `${os.loadavg()[0].toFixed(1)}; aim 500 ms each): opening Reports with the rows still ` +
        `to be read, to this month's Cash Flow settled ${cold} ms (transaction_list alone ` +
        `${read[0]} ms); picking ${monthName} to its Cash Flow drawn ${picked} ms; ` +
        `choosing ${shown}`,
    );
  });
});
