// The frame around the screens: where the ledger shell sends a person, the sidebar, the ledger
// switcher, and how soon the first screen is usable.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { DEADLINE, invoke, launch, closeCleanly } from "../support/app.js";
import { createLedger, screen } from "../support/screen.js";

describe("the frame", () => {
  let app;
  let ui;
  let startedAt;

  before(async () => {
    startedAt = Date.now();
    app = await launch();
    ui = screen(app.driver);
  });

  after(() => closeCleanly(app));

  test("the first screen is the empty ledger list, soon after the start", async () => {
    await ui.text("No budgets yet");
    // The page notes when it started loading; the first screen was drawn by the time this
    // script ran, so the figure is an upper bound of the time until it was usable.
    const pageStart = await app.driver.executeScript("return performance.timeOrigin");
    const drawnAt = await app.driver.executeScript(
      `const paint = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
       return paint ? performance.timeOrigin + paint.startTime : null;`,
    );
    const interactiveMs = Math.round((drawnAt ?? Date.now()) - startedAt);
    console.log(
      `# start to first screen: ${interactiveMs} ms ` +
        `(page load began after ${Math.round(pageStart - startedAt)} ms; ` +
        `${drawnAt ? "first contentful paint" : "measured when found"})`,
    );
    assert.equal(await ui.path(), "/budgets");
  });

  test("an open ledger that no longer exists sends the person to the ledger list", async () => {
    await ui.openLedger("5f0c2b8e-0000-4000-8000-000000000000", "/reports");
    await ui.waitForPath("/budgets");
    await ui.text("No budgets yet");
  });

  test("a budget whose YNAB import is unfinished shows only the way back into it", async () => {
    const reply = await invoke(app.driver, "ledger_create", {
      input: {
        name: "Imported",
        description: null,
        currency: "USD",
        date_format: "MDY",
        number_format: "comma_dot",
      },
      setupMethod: "ynab",
    });
    assert.equal(reply.ok, true, JSON.stringify(reply.value));
    await ui.openLedger(reply.value.id, "/budget");
    await ui.text("Setup incomplete");
    await ui.text("Resume the YNAB import to finish setting up “Imported”.");
    await ui.screenshots("frame-setup-incomplete");
    await ui.click("button", "Resume YNAB import");
    await ui.waitForPath("/import/ynab");
    await ui.role("heading", "Import from YNAB");
    assert.equal(await ui.query("role", "complementary", "Sidebar"), null, "no sidebar");
    await app.driver.navigate().back();
    await ui.click("button", "Return to budgets");
    await ui.waitForPath("/budgets");
    await invoke(app.driver, "ledger_delete", { id: reply.value.id });
  });

  test("the sidebar navigates, collapses, and stays collapsed after a reload", async () => {
    const home = await createLedger(app.driver, { name: "Home" });
    await ui.openLedger(home.id, "/budget");
    await ui.role("button", "Switch budget: Home");
    await ui.click("link", "Reports");
    await ui.waitForPath("/reports");
    const current = await ui.role("link", "Reports");
    assert.equal(await current.getAttribute("aria-current"), "page");

    await app.driver.executeScript("history.pushState({}, '', '/accounts/some-account')");
    await app.driver.executeScript("dispatchEvent(new PopStateEvent('popstate'))");
    const allAccounts = await ui.role("link", "All Accounts");
    await app.driver.wait(
      async () => (await allAccounts.getAttribute("aria-current")) === "page",
      DEADLINE,
    );

    const handle = await ui.role("button", "Collapse sidebar");
    assert.equal(await handle.getAttribute("aria-expanded"), "true");
    await handle.click();
    await ui.role("button", "Expand sidebar");
    await ui.gone("text", "Reports");
    await ui.screenshots("frame-sidebar-collapsed");
    // The state is saved when the page is next idle.
    await app.driver.wait(
      () =>
        app.driver.executeScript(
          `const s = JSON.parse(localStorage.getItem("quillmarsh-app-state") || "{}");
           return s.state && s.state.preferences && s.state.preferences.sidebarCollapsed === true;`,
        ),
      DEADLINE,
    );
    await app.driver.navigate().refresh();
    await ui.click("button", "Expand sidebar");
    await ui.role("button", "Collapse sidebar");
    await ui.role("link", "Reports");
  });

  test("the switcher changes between budgets in last-used order", async () => {
    const work = await createLedger(app.driver, { name: "Work" });
    const travel = await createLedger(app.driver, { name: "Travel" });
    await ui.openLedger(work.id, "/reports");
    // Never-opened budgets keep the list's order; opening Travel and then Work again puts
    // Travel before Home.
    await ui.click("button", "Switch budget: Work");
    await ui.role("menuitem", "Travel");
    const names = async () =>
      app.driver.executeScript(
        `return Array.from(document.querySelectorAll('[role="menuitem"]')).map((e) => e.innerText.trim());`,
      );
    assert.deepEqual((await names()).slice(0, 3), ["Work", "Home", "Travel"]);
    await ui.click("menuitem", "Travel");
    await ui.waitForPath("/budget");
    await ui.click("button", "Switch budget: Travel");
    await ui.click("menuitem", "Work");
    await ui.role("button", "Switch budget: Work");
    await ui.click("button", "Switch budget: Work");
    await ui.role("menuitem", "Travel");
    assert.deepEqual((await names()).slice(0, 3), ["Work", "Travel", "Home"]);
    const reopen = async () => {
      if (!(await ui.query("role", "menuitem", "Travel")))
        await ui.click("button", "Switch budget: Work");
      await ui.role("menuitem", "Travel");
    };
    await ui.screenshots("frame-switcher-open", { reopen });
    await ui.clickSettled("menuitem", "Manage Budgets");
    await ui.waitForPath("/budgets");
    await invoke(app.driver, "ledger_delete", { id: travel.id });
  });
});
