// What the screen benchmarks look for and do in the page, as expressions and statements for
// the scripts they run there (the page's policy forbids building functions from text), and the
// steps they share.
import { Key } from "selenium-webdriver";

import { chord, focusOn, pageToday, press, sleep } from "./keyboard.js";

// The rows of the budget grid: the visible groups and their visible categories.
export const gridRows = (groups) =>
  groups
    .filter((g) => !g.is_system_category_group && !g.is_hidden)
    .reduce((n, g) => n + 1 + (g.categories ?? []).filter((c) => !c.is_hidden).length, 0);

// The page's remembered state for its next load: `ledgerId` open (none: the budget list), the
// budget on `year`-`month` in three months.
export async function setAppState(driver, { ledgerId = null, year, month }) {
  await driver.executeScript(
    `const [ledgerId, year, month] = arguments;
     localStorage.setItem("quillmarsh-app-state", JSON.stringify({ version: 0, state: {
       activeLedgerId: ledgerId, ledgerLastUsedAt: ledgerId ? { [ledgerId]: Date.now() } : {},
       currentYear: year, currentMonth: month,
       preferences: { budgetMonthView: 3, sidebarCollapsed: false } } }));`,
    ledgerId,
    year,
    month,
  );
}

// A new row in the open register's entry form, dated today, "Benchmark Payee", a groceries
// category, 12.34 out, ready for the Enter that saves it.
export async function typeNewRow(ui) {
  await chord(ui, "n");
  await focusOn(ui, "Date");
  await press(ui, Key.ENTER, "Benchmark Payee", Key.ARROW_DOWN, Key.ENTER);
  await ui.role("listbox");
  await press(ui, "Groc");
  await sleep(300);
  await press(ui, Key.ENTER);
  await focusOn(ui, "Memo");
  await press(ui, Key.TAB, "12.34");
}

// True once the three month columns are drawn with their figures and the rows fill the view
// (all of them, where fewer fit).
export const gridDrawn = (rows) => `(() => {
  const table = document.querySelector('[role="table"][aria-label="Budget"]');
  if (!table || table.hasAttribute("aria-busy") ||
      table.querySelectorAll('[role="columnheader"] h2').length !== 3) return false;
  const drawn = table.querySelectorAll('[role="row"][aria-label]');
  if (drawn.length === 0) return false;
  const last = drawn[drawn.length - 1].getBoundingClientRect();
  return drawn.length >= ${rows} || last.bottom >= window.innerHeight;
})()`;

// The chosen report's panel is shown and nothing in it still loads; with `charts` "drawn" its
// charts are there and every one has painted what it was last given, with "drawn-or-none" a
// panel without charts (a month without rows) counts too.
export const reportShown = (name, charts) => `(() => {
  const tab = Array.from(document.querySelectorAll('[role="tab"]'))
    .find((t) => t.textContent.trim() === ${JSON.stringify(name)});
  const panel = tab && document.getElementById(tab.getAttribute("aria-controls"));
  if (!panel || panel.hidden || panel.dataset.state !== "active") return false;
  if (panel.querySelector('[role="status"]')) return false;
  ${
    charts
      ? `const frames = Array.from(panel.querySelectorAll("[data-chart]"));
         return ${charts === "drawn" ? "frames.length > 0 && " : ""}frames.every((c) => c.dataset.drawn === "true");`
      : "return true;"
  }
})()`;

// A tab of the reports activates on the mouse button going down, as a person's click does.
export const chooseTab = (name) => `
  const tab = Array.from(document.querySelectorAll('[role="tab"]'))
    .find((t) => t.textContent.trim() === ${JSON.stringify(name)});
  tab.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 }));
  tab.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, cancelable: true, button: 0 }));
  tab.click();`;

// Clicks the link, the checking account in the sidebar; the first row of a register drawn, the
// number of rows its list shows; a search typed as the field's own input.
export const clickLink = (name) => `Array.from(document.querySelectorAll("a"))
  .find((a) => a.textContent.trim() === ${JSON.stringify(name)}).click();`;
export const clickChecking = `Array.from(document.querySelectorAll("aside button"))
  .find((b) => b.textContent.startsWith("Main Checking")).click();`;
export const firstRowDrawn = `document.querySelector('[role="table"] [role="row"][tabindex]') !== null`;
export const shownCount = `document.querySelector('[role="table"]')?.getAttribute("aria-rowcount")`;
export const typeSearch = (text) => `
  const input = document.querySelector('input[aria-label="Search transactions"]');
  input.focus();
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, ${JSON.stringify(text)});
  input.dispatchEvent(new Event("input", { bubbles: true }));`;
// A row of `payee` with `balance` is drawn (without: with any running balance); the sidebar shows
// the checking account's `balance`.
export const rowShowing = (
  payee,
  balance,
) => `Array.from(document.querySelectorAll('[role="row"][tabindex]'))
  .some((row) => row.textContent.includes(${JSON.stringify(payee)}) && ${
    balance === undefined
      ? `!/—$/.test(row.lastElementChild?.previousElementSibling?.textContent ?? "—")`
      : `row.textContent.includes(${JSON.stringify(balance)})`
  })`;
export const sidebarShowing = (balance) => `Array.from(document.querySelectorAll("aside button"))
  .some((b) => b.textContent.startsWith("Main Checking") && b.textContent.includes(${JSON.stringify(balance)}))`;
export const money = (minor) =>
  (minor / 100).toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 });

// Today, the same day nine years back and a row of the account on it, with the register
// searched for the row's payee (no row matches yet): {today, backDated, input}.
export async function searchNineYearsBack(ui, accountId) {
  const today = await pageToday(ui.driver);
  const backDated = `${Number(today.slice(0, 4)) - 9}${today.slice(4)}`;
  await ui.driver.executeScript(typeSearch("Benchmark Nine"));
  await ui.text("No transactions match your current filters");
  const input = {
    account_id: accountId,
    category_id: null,
    payee: "Benchmark Nine Years",
    amount_minor: -2,
    date: backDated,
  };
  return { today, backDated, input };
}
