// The ledger list, the new-budget dialog with its currency picker, the ledger settings and the
// deletion dialog, walked through in one start of the program on a fresh data folder.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { By, Key } from "selenium-webdriver";

import { DEADLINE, launch, closeCleanly } from "../support/app.js";
import { afresh, screen } from "../support/screen.js";

// The text of the section headed `heading`, as a person reads that part of the screen.
function sectionText(driver, heading) {
  return driver.executeScript(
    `const h = Array.from(document.querySelectorAll("h2"))
       .find((el) => el.textContent.trim() === arguments[0]);
     return h ? h.closest("section").innerText : null;`,
    heading,
  );
}

function innerText(ui, element) {
  return ui.driver.executeScript("return arguments[0].innerText.trim()", element);
}

async function isEnabled(ui, role, name) {
  return (await ui.role(role, name)).isEnabled();
}

async function waitEnabled(ui, role, name, enabled) {
  await ui.driver.wait(
    afresh(async () => (await isEnabled(ui, role, name)) === enabled),
    DEADLINE,
    `${role} ${name} ${enabled ? "enabled" : "disabled"}`,
  );
}

async function pickCurrency(ui, search, entry) {
  await (await ui.label("Currency")).click();
  const field = await ui.label("Search currency");
  await field.sendKeys(search);
  await ui.click("option", entry);
  await ui.gone("role", "option", entry);
}

async function openSwitcherItem(ui, current, item) {
  await ui.click("button", `Switch budget: ${current}`);
  await ui.click("menuitem", item);
}

describe("budgets: list, new budget, settings and deletion", () => {
  let app;
  let ui;

  before(async () => {
    app = await launch();
    ui = screen(app.driver);
  });

  after(() => closeCleanly(app));

  test("the first start lands on the empty list with the updates card", async () => {
    await ui.waitForPath("/budgets");
    await ui.role("heading", "Budgets");
    await ui.text("No budgets yet");
    await ui.text("0 budgets");
    await ui.role("heading", "All budgets");
    // The test service mode answers the update check from a double that is always current.
    await ui.text("Up to date");
    await ui.text(/^Version \d+\.\d+\.\d+/);
    await ui.screenshots("ledgers-empty");
  });

  test("a budget is created with a currency chosen in the picker and opens", async () => {
    await ui.click("button", "New Budget");
    await ui.role("dialog", "Start a New Budget");
    assert.equal(await isEnabled(ui, "button", "Continue"), false);
    const name = await ui.label("Budget Name");
    const focused = await app.driver.switchTo().activeElement();
    assert.equal(await focused.getId(), await name.getId(), "the name field has the focus");
    await ui.text("$1,234.56");
    await ui.screenshots("new-budget-details");

    await app.driver.actions().sendKeys("  Household ").perform();
    await waitEnabled(ui, "button", "Continue", true);

    await (await ui.label("Currency")).click();
    await (await ui.label("Search currency")).sendKeys("euro");
    await ui.role("option", "EUR - Euro (€)");
    await ui.screenshots("currency-picker");
    await ui.clickSettled("option", "EUR - Euro (€)");
    await ui.role("combobox", "Currency");
    assert.equal(await innerText(ui, await ui.label("Currency")), "EUR - Euro");
    await ui.text("€1,234.56");

    await (await ui.label("Date Input Format")).click();
    await ui.click("option", "DD/MM/YYYY 28/01/2026");
    await ui.gone("role", "option", "DD/MM/YYYY 28/01/2026");

    await ui.click("button", "Continue");
    await ui.role("dialog", "How would you like to start?");
    await ui.text('Choose how to set up "Household"');
    await ui.screenshots("new-budget-setup");
    // Back keeps what was entered.
    await ui.click("button", "Back");
    assert.equal(await (await ui.label("Budget Name")).getAttribute("value"), "  Household ");
    assert.equal(await innerText(ui, await ui.label("Currency")), "EUR - Euro");
    await ui.click("button", "Continue");

    await ui.click("button", "Start with a template");
    await ui.waitForPath("/budget");
    await ui.role("button", "Switch budget: Household");
  });

  test("a second budget opens, the switcher moves between them and the list follows", async () => {
    await openSwitcherItem(ui, "Household", "Manage Budgets");
    await ui.waitForPath("/budgets");
    assert.match(await sectionText(app.driver, "Pick up where you left off"), /Household/);

    await ui.click("button", "New Budget");
    await ui.fill("Budget Name", "Travel Fund");
    await pickCurrency(ui, "yen", "JPY - Japanese Yen (¥)");
    // No decimals for a currency that has none.
    await ui.text("¥1,235");
    await ui.click("button", "Continue");
    await ui.click("button", "Start with a template");
    await ui.waitForPath("/budget");
    await ui.role("button", "Switch budget: Travel Fund");

    await openSwitcherItem(ui, "Travel Fund", "Household");
    await ui.role("button", "Switch budget: Household");
    await openSwitcherItem(ui, "Household", "Manage Budgets");
    await ui.waitForPath("/budgets");

    const current = await sectionText(app.driver, "Pick up where you left off");
    assert.match(current, /Household/);
    assert.match(current, /Last Opened/);
    assert.doesNotMatch(current, /Travel Fund/);
    const others = await sectionText(app.driver, "Other budgets");
    assert.match(others, /Travel Fund/);
    assert.doesNotMatch(others, /Household/);
    await ui.text("2 budgets");
    // Statistics of a template budget: its starter categories, no accounts yet.
    assert.match(others, /0 accounts/);
    assert.match(others, /0 transactions/);
    await ui.screenshots("ledgers-two");
  });

  test("a click on a row opens that budget; its menu leads to the settings", async () => {
    await ui.click("listitem", "Travel Fund");
    await ui.waitForPath("/budget");
    await ui.role("button", "Switch budget: Travel Fund");

    await openSwitcherItem(ui, "Travel Fund", "Manage Budgets");
    await ui.waitForPath("/budgets");
    const row = await ui.role("listitem", "Household");
    await row.findElement(By.xpath(".//button[normalize-space(.)='Open menu']")).click();
    await ui.click("menuitem", "Settings");
    await ui.waitForPath("/budget/settings");
    await ui.role("button", "Switch budget: Household");
  });

  test("the settings rename a budget and change its number format", async () => {
    await ui.role("heading", "Budget Settings");
    await ui.text("Manage settings and data tools for Household.");
    await ui.text("€1,234.56");
    await waitEnabled(ui, "button", "Save Changes", false);
    await ui.screenshots("ledger-settings");

    await ui.fill("Budget Name", "Home");
    await waitEnabled(ui, "button", "Save Changes", true);
    await (await ui.label("Number Format")).click();
    await ui.click("option", "10.000,00");
    // The preview follows before anything is saved.
    await ui.text(/^1\.234,56\s€$/);

    await ui.click("button", "Save Changes");
    await ui.text("Budget settings saved");
    await waitEnabled(ui, "button", "Save Changes", false);
    await ui.role("button", "Switch budget: Home");
    await ui.text("Manage settings and data tools for Home.");
    assert.equal(await (await ui.label("Budget Name")).getAttribute("value"), "Home");
    const save = await ui.role("button", "Save Changes");
    await app.driver.executeScript("arguments[0].scrollIntoView({ block: 'end' })", save);
    await ui.screenshots("ledger-settings-saved");
  });

  test("a budget is deleted only once its exact name is typed", async () => {
    await openSwitcherItem(ui, "Home", "Manage Budgets");
    await ui.waitForPath("/budgets");
    const row = await ui.role("listitem", "Travel Fund");
    await row.findElement(By.xpath(".//button[normalize-space(.)='Open menu']")).click();
    await ui.click("menuitem", "Delete Budget");
    await ui.role("dialog", 'Delete "Travel Fund"?');
    await ui.text("This action cannot be undone.");
    assert.equal(await isEnabled(ui, "button", "Delete"), false);

    await ui.fill('Type "Travel Fund" to confirm:', "travel fund");
    assert.equal(await isEnabled(ui, "button", "Delete"), false);
    await ui.screenshots("delete-budget");
    await ui.fill('Type "Travel Fund" to confirm:', "Travel Fund");
    await waitEnabled(ui, "button", "Delete", true);

    await ui.click("button", "Delete");
    await ui.text("Budget deleted");
    await ui.text('"Travel Fund" has been permanently deleted.');
    await ui.gone("role", "dialog", 'Delete "Travel Fund"?');
    await ui.gone("role", "listitem", "Travel Fund");
    assert.equal(await ui.path(), "/budgets");
    assert.match(await sectionText(app.driver, "Pick up where you left off"), /Home/);
    assert.equal(await sectionText(app.driver, "Other budgets"), null);

    // Closing the dialog forgets what was typed.
    await (await ui.role("button", "Open menu")).click();
    await ui.click("menuitem", "Delete Budget");
    await ui.fill('Type "Home" to confirm:', "Ho");
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await ui.gone("role", "dialog", 'Delete "Home"?');
    await (await ui.role("button", "Open menu")).click();
    await ui.click("menuitem", "Delete Budget");
    assert.equal(await (await ui.label('Type "Home" to confirm:')).getAttribute("value"), "");
    await ui.click("button", "Cancel");
  });

  test("a budget set up from a YNAB export goes to the import wizard", async () => {
    await ui.click("button", "New Budget");
    await ui.fill("Budget Name", "From YNAB");
    await ui.click("button", "Continue");
    await ui.click("button", "Import from YNAB");
    await ui.waitForPath("/import/ynab");
    await ui.gone("role", "dialog", "How would you like to start?");
  });
});
