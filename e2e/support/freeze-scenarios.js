// The two long commands of the page whose busy states the window must draw while the core works,
// each run in a program of its own and watched on the X screen (frames.js): the sample budget
// created from the budget list, and a bank CSV file imported into an account. Each resolves
// with the measurement of `measure`, the figures the result's frame should have shown
// (`expected`, read from the core afterwards) and `agree`.
import fs from "node:fs";
import path from "node:path";
import { isDeepStrictEqual } from "node:util";

import { closeCleanly, invokeOk, launch, tempDir } from "./app.js";
import { watchFrames } from "./frames.js";
import { createLedger, screen } from "./screen.js";

const usd = (minor) =>
  new Intl.NumberFormat("en-US", { style: "currency", currency: "USD" }).format(minor / 100);

async function watched(app, ui, { button, state, outcome, timeout }) {
  await ui.settled();
  const watch = await watchFrames(app.driver, { state, outcome, timeout });
  try {
    await watch.click(button);
    await watch.untilShown("the success message on screen", (s) => s.success);
  } catch (error) {
    await watch.abandon();
    throw error;
  }
  return watch.finish();
}

// "New Sample Budget" on the budget list of a fresh data folder: busy while "Creating..." is
// shown; the result's frame should show the sample open, with the checking account's balance in
// the sidebar and its budget grid drawn with its months' figures.
export async function sampleBudget({ timeout }) {
  const app = await launch();
  try {
    const ui = screen(app.driver, { timeout });
    await ui.waitForPath("/budgets");
    const measured = await watched(app, ui, {
      button: await ui.role("button", "New Sample Budget"),
      state: (page) => {
        const switcher = document.querySelector('button[aria-label^="Switch budget: "]');
        const grid = document.querySelector('[role="table"][aria-label="Budget"]');
        return {
          busy: page.button("Creating..."),
          success: page.toast("Sample budget created"),
          figures: [
            switcher ? switcher.getAttribute("aria-label").slice("Switch budget: ".length) : null,
            page.sidebarBalance("Joint Checking"),
            !grid
              ? "no budget grid"
              : grid.hasAttribute("aria-busy")
                ? "months loading"
                : grid.querySelector('[role="row"][aria-label]')
                  ? "drawn"
                  : "no rows",
          ],
        };
      },
      outcome: (value) =>
        !!value &&
        !Array.isArray(value) &&
        typeof value.setup_status === "string" &&
        value.name === "Sample Budget",
      timeout,
    });
    const ledger = (await invokeOk(app.driver, "ledger_list")).find(
      (l) => l.name === "Sample Budget",
    );
    const accounts = await invokeOk(app.driver, "account_list", { ledgerId: ledger.id });
    const checking = accounts.find((a) => a.name === "Joint Checking");
    const expected = ["Sample Budget", usd(checking.current_balance_minor), "drawn"];
    return { ...measured, expected, agree: isDeepStrictEqual(measured.figures, expected) };
  } finally {
    await closeCleanly(app);
  }
}

// A bank file of `rows` rows over five years, each (date, payee) once, and the sum of its
// amounts in cents.
export function bankFile(rows) {
  const lines = ["Date,Description,Amount,Memo"];
  const first = Date.UTC(2020, 0, 1);
  let totalMinor = 0;
  for (let i = 0; i < rows; i += 1) {
    const day = new Date(first + (i % 1826) * 86400000);
    const date = [day.getUTCMonth() + 1, day.getUTCDate()]
      .map((n) => String(n).padStart(2, "0"))
      .concat(String(day.getUTCFullYear()))
      .join("/");
    const cents = ((i * 7919) % 10007) - 4000;
    totalMinor += cents;
    lines.push(`${date},Payee ${i % 500},${(cents / 100).toFixed(2)},row ${i}`);
  }
  const file = path.join(tempDir(), "bank.csv");
  fs.writeFileSync(file, lines.join("\n") + "\n");
  return { file, totalMinor };
}

// A file of `rows` rows imported through the CSV dialog of an empty account's register: busy
// while "Importing..." is shown; the result's frame should show the imported rows' balance in the
// sidebar and in the register's header.
export async function csvImport({ rows, timeout }) {
  const { file, totalMinor } = bankFile(rows);
  const app = await launch({ env: { QUILLMARSH_TEST_FILE_PICKS: file } });
  try {
    const ui = screen(app.driver, { timeout });
    await app.driver.manage().setTimeouts({ script: timeout });
    const ledger = await createLedger(app.driver, { name: "Imports" });
    const account = await invokeOk(app.driver, "account_create", {
      ledgerId: ledger.id,
      input: { name: "Everyday Checking", account_type: "cash", opening_balance_minor: 0 },
    });
    await ui.openLedger(ledger.id, `/accounts/${account.id}`);
    await ui.click("button", "Import from File");
    const count = new Intl.NumberFormat("en-US").format(rows);
    await ui.text(new RegExp(`^${count} transactions will be imported from bank\\.csv into`));
    const measured = await watched(app, ui, {
      button: await ui.role("button", "Import Transactions"),
      state: (page) => {
        let balance = null;
        for (const figure of document.querySelectorAll('[aria-label="Balances"] > div')) {
          const [label, value] = figure.querySelectorAll(":scope > span");
          if (label && value && label.textContent === "Balance") balance = value.textContent;
        }
        return {
          busy: page.button("Importing..."),
          success: page.toast("Import Complete"),
          figures: [page.sidebarBalance("Everyday Checking"), balance],
        };
      },
      outcome: (value) => !!value && !Array.isArray(value) && "imported_count" in value,
      timeout,
    });
    const expected = [usd(totalMinor), usd(totalMinor)];
    return { ...measured, expected, agree: isDeepStrictEqual(measured.figures, expected) };
  } finally {
    await closeCleanly(app);
  }
}
