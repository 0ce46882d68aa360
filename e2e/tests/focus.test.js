// A keyboard or screen-reader user never loses their place: every new screen puts the focus on
// its heading and says its title, a refused save says why at the field and aloud, a control
// disabled for a reason keeps the focus and tells it, and the focus comes back to what opened
// the entry row even when the sidebar has drawn it anew.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { Key } from "selenium-webdriver";

import { DEADLINE, closeCleanly, invokeOk, launch, roundTrip } from "../support/app.js";
import { audit } from "../support/axe.js";
import { chord, focusOn, listFocused, optionHighlighted, press } from "../support/keyboard.js";
import { DEFAULT_SIZE, screen, screenshotDir } from "../support/screen.js";

// Runs in the page: where the focus is, what the live regions hold.
const FOCUS_SCRIPT = `
const e = document.activeElement;
const live = [...document.querySelectorAll('[aria-live], [role="status"], [role="alert"]')]
  .map((r) => r.textContent.replace(/\\s+/g, " ").trim());
return {
  body: !e || e === document.body,
  heading: Boolean(e && e.hasAttribute("data-screen-heading")),
  tag: e ? e.tagName : null,
  text: e ? (e.getAttribute("aria-label") || e.textContent || "").replace(/\\s+/g, " ").trim() : null,
  focusId: e ? e.getAttribute("data-focus-id") : null,
  live,
};
`;

// Runs in the page, with the focus on a screen's heading: marks the first control a Tab from
// there should reach (the first tabbable element after the heading in the document).
const MARK_NEXT_SCRIPT = `
const heading = document.activeElement;
const tabbable = [...document.querySelectorAll("a[href], button, input, select, textarea, [tabindex]")]
  .filter((e) => e.tabIndex >= 0 && !e.disabled && !e.closest("[inert]") &&
    e.getClientRects().length > 0 && getComputedStyle(e).visibility !== "hidden");
const next = tabbable.find((e) => heading.compareDocumentPosition(e) & Node.DOCUMENT_POSITION_FOLLOWING);
if (!next) return null;
next.setAttribute("data-e2e-next", "");
const main = heading.closest("main");
return { text: (next.getAttribute("aria-label") || next.textContent || "").trim(),
         inScreen: !main || main.contains(next) };
`;

describe("the keyboard user's place", () => {
  const findings = [];
  let app;
  let ui;

  const focusState = () => app.driver.executeScript(FOCUS_SCRIPT);
  const focus = (element) => app.driver.executeScript("arguments[0].focus()", element);

  async function check(name) {
    await ui.settled();
    for (const v of await audit(app.driver, name)) {
      findings.push(`${name}: ${v.impact} ${v.id} (${v.nodes.length})`);
    }
  }

  // The focus is on the new screen's heading (never the body), a live region says its title,
  // and Tab goes on to the screen's first control.
  async function onNewScreen(title, { tab = true } = {}) {
    let last;
    await app.driver
      .wait(async () => {
        last = await focusState();
        return last.heading && last.text === title && last.live.some((t) => t.includes(title));
      }, DEADLINE)
      .catch(() => {
        throw new Error(`focus on the heading ${title}, found ${JSON.stringify(last)}`);
      });
    if (!tab) return;
    const next = await app.driver.executeScript(MARK_NEXT_SCRIPT);
    assert.ok(next, `a control after the heading ${title}`);
    assert.ok(next.inScreen, `${next.text} belongs to the screen ${title}`);
    await press(ui, Key.TAB);
    await app.driver.wait(
      () =>
        app.driver.executeScript(
          `const e = document.activeElement;
           // A group that hands the focus on to its current item (tabs) counts as reached.
           const next = e && e.closest("[data-e2e-next]");
           if (next) next.removeAttribute("data-e2e-next");
           return Boolean(next);`,
        ),
      DEADLINE,
      `Tab from ${title} to ${next.text}`,
    );
  }

  // Enter on the ledger switcher's menu item reached by the keys given after the menu opens.
  async function switcherItem(ledgerName, ...keys) {
    await focus(await ui.role("button", `Switch budget: ${ledgerName}`));
    await press(ui, Key.ENTER);
    await app.driver.wait(
      () =>
        app.driver.executeScript(
          "return document.activeElement?.getAttribute('role') === 'menuitem'",
        ),
      DEADLINE,
      "the focus in the switcher's menu",
    );
    await press(ui, ...keys, Key.ENTER);
  }

  before(async () => {
    app = await launch();
    ui = screen(app.driver);
  });

  after(() => closeCleanly(app));

  test("every screen reached by Enter takes the focus on its heading and says its title", async () => {
    await ui.waitForPath("/budgets");
    await ui.text("No budgets yet");

    // The new budget's screen after "Start with a template".
    await focus(await ui.role("button", "New Budget"));
    await press(ui, Key.ENTER);
    await ui.role("dialog", "Start a New Budget");
    await press(ui, "Keys", Key.ENTER);
    await ui.role("dialog", "How would you like to start?");
    await focus(await ui.role("button", /^Start with a template/));
    await press(ui, Key.ENTER);
    await ui.waitForPath("/budget");
    await onNewScreen("Budget");

    // App Settings from the switcher's menu (its last item), and back by "Back to Budgets".
    await switcherItem("Keys", Key.END);
    await ui.waitForPath("/settings");
    await onNewScreen("App Settings");
    await check("App Settings, reached by the keyboard");
    await focus(await ui.role("button", "Back to Budgets"));
    await press(ui, Key.ENTER);
    await ui.waitForPath("/budgets");
    await onNewScreen("Budgets");

    // The ledger list to a ledger and back by "Manage Budgets".
    await focus(await ui.role("button", /^Continue/));
    await press(ui, Key.ENTER);
    await ui.waitForPath("/budget");
    await onNewScreen("Budget");
    await switcherItem("Keys", Key.END, Key.ARROW_UP);
    await ui.waitForPath("/budgets");
    await onNewScreen("Budgets");
    await check("budget list, reached by the keyboard");

    // The Sample Budget's screen after its button.
    await focus(await ui.role("button", "New Sample Budget"));
    await press(ui, Key.ENTER);
    await ui.waitForPath("/budget");
    await ui.role("button", "Switch budget: Sample Budget");
    await onNewScreen("Budget");
  });

  test("a register opened by a click takes the focus on its heading", async () => {
    await ui.click("button", /^Joint Checking /);
    await ui.waitForPath(/^\/accounts\//);
    await onNewScreen("Joint Checking");
  });

  test("a refused save says its reason at the field and aloud, whole at 1024 × 700", async () => {
    const size = { width: 1024, height: 700 };
    await app.driver.manage().window().setRect(size);
    await app.driver.wait(
      () => app.driver.executeScript("return window.innerWidth === 1024"),
      DEADLINE,
      "the window at 1024 x 700",
    );
    try {
      await ui.role("complementary", "Sidebar");
      await chord(ui, "n");
      await focusOn(ui, "Date");
      // A payee, no category (its list closed by Escape), and Enter in the memo: nothing lies
      // over the category's message.
      await press(ui, Key.ENTER, "Market", Key.TAB);
      await ui.role("listbox");
      await listFocused(ui);
      await press(ui, Key.ESCAPE);
      await ui.gone("role", "listbox");
      await focusOn(ui, "Category");
      await press(ui, Key.TAB);
      await focusOn(ui, "Memo");
      await press(ui, Key.ENTER);

      let seen;
      await app.driver
        .wait(async () => {
          seen = await app.driver.executeScript(
            `const field = document.querySelector('[data-entry-form] [role="combobox"][aria-label="Category"]');
             if (!field || field.getAttribute("aria-invalid") !== "true") return null;
             const ids = (name) => (field.getAttribute(name) || "").split(/\\s+/).filter(Boolean);
             const texts = (name) => ids(name).map((id) => document.getElementById(id)?.textContent ?? null);
             const message = document.getElementById(ids("aria-errormessage")[0] || ids("aria-describedby")[0]);
             const box = message?.getBoundingClientRect();
             return {
               describedBy: texts("aria-describedby"),
               errorMessage: texts("aria-errormessage"),
               live: [...document.querySelectorAll("[aria-live]")].map((r) => r.textContent),
               // Shown whole: nothing of the text cut by its box, and the box inside the window.
               whole: Boolean(message) && message.scrollWidth <= message.clientWidth &&
                 message.scrollHeight <= message.clientHeight + 1 &&
                 getComputedStyle(message).textOverflow !== "ellipsis" &&
                 box.left >= 0 && box.right <= window.innerWidth,
             };`,
          );
          return seen;
        }, DEADLINE)
        .catch(() => {
          throw new Error(`the category field marked invalid, found ${JSON.stringify(seen)}`);
        });
      assert.deepEqual(seen.describedBy, ["Category is required"]);
      assert.deepEqual(seen.errorMessage, ["Category is required"]);
      assert.ok(
        seen.live.some((t) => t.includes("Category is required")),
        JSON.stringify(seen.live),
      );
      assert.ok(seen.whole, "the whole message is readable at 1024 x 700");
      fs.mkdirSync(screenshotDir, { recursive: true });
      await ui.settled();
      fs.writeFileSync(
        path.join(screenshotDir, "focus-refused-save-1024x700.png"),
        await app.driver.takeScreenshot(),
        "base64",
      );
      await check("register, refused entry row at 1024 x 700");
      await press(ui, Key.ESCAPE, Key.ESCAPE);
      await ui.gone("role", "row", "New transaction");
    } finally {
      await app.driver.manage().window().setRect(DEFAULT_SIZE);
      await app.driver.wait(
        () => app.driver.executeScript("return window.innerWidth === arguments[0]", 1280),
        DEADLINE,
        "the window back at its default size",
      );
    }
  });

  test("Reconcile with nothing cleared is reached by Tab and says why it is disabled", async () => {
    const [sample] = (await invokeOk(app.driver, "ledger_list")).filter(
      (l) => l.name === "Sample Budget",
    );
    const box = await invokeOk(app.driver, "account_create", {
      ledgerId: sample.id,
      input: { name: "Cash Box", account_type: "cash", opening_balance_minor: 0 },
    });
    const summary = await invokeOk(app.driver, "transaction_reconciliation_summary", {
      ledgerId: sample.id,
      accountId: box.id,
    });
    assert.equal(summary.ready_to_lock_count, 0);
    // An account made behind the page's back is shown once the page is loaded again.
    await ui.openLedger(sample.id, "/budget");
    await ui.click("button", /^Cash Box /);
    await onNewScreen("Cash Box");

    let state;
    for (let i = 0; i < 20; i += 1) {
      state = await focusState();
      if (state.text === "Reconcile") break;
      await press(ui, Key.TAB);
    }
    assert.equal(state.text, "Reconcile", "Tab reaches Reconcile");
    const described = await app.driver.executeScript(
      `const e = document.activeElement;
       return { disabled: e.getAttribute("aria-disabled"),
                description: (e.getAttribute("aria-describedby") || "").split(/\\s+/)
                  .map((id) => document.getElementById(id)?.textContent).join(" ") };`,
    );
    assert.deepEqual(described, {
      disabled: "true",
      description: "Clear transactions before reconciling",
    });
    // Enter on it opens nothing.
    await press(ui, Key.ENTER);
    await roundTrip(app.driver);
    assert.equal(await ui.query("role", "dialog", "Reconcile transactions"), null);
  });

  test("after Ctrl+N and Enter the focus is back on what opened the entry row", async () => {
    const [sample] = (await invokeOk(app.driver, "ledger_list")).filter(
      (l) => l.name === "Sample Budget",
    );
    const accounts = await invokeOk(app.driver, "account_list", { ledgerId: sample.id });
    const checking = accounts.find((a) => a.name === "Joint Checking");
    const accountButton = `[data-focus-id="account:${checking.id}"]`;
    const enterRow = async () => {
      await chord(ui, "n");
      await focusOn(ui, "Date");
      await press(ui, Key.ENTER, "Keyboard Market", Key.TAB);
      await ui.role("listbox");
      await listFocused(ui);
      await press(ui, "Groc");
      await optionHighlighted(ui, "Groceries");
      await press(ui, Key.ENTER);
      await ui.gone("role", "listbox");
      // The list closes onto the next field; where the field kept the focus, Tab moves on.
      if ((await focusState()).text === "Category") await press(ui, Key.TAB);
      await focusOn(ui, "Memo");
      await press(ui, Key.TAB, "7", Key.ENTER);
    };
    const markets = async () => (await ui.allByRole("row", /Keyboard Market Groceries/)).length;

    // The register opened by Enter on the sidebar's account: its heading had the focus.
    await focus(await app.driver.findElement({ css: accountButton }));
    await press(ui, Key.ENTER);
    await ui.waitForPath(`/accounts/${checking.id}`);
    await onNewScreen("Joint Checking", { tab: false });
    const before = await markets();
    await enterRow();
    await app.driver.wait(async () => (await markets()) > before, DEADLINE, "the saved row");
    let state;
    await app.driver
      .wait(async () => {
        state = await focusState();
        return (
          !state.body &&
          (state.focusId === `account:${checking.id}` || /^Add Transaction/.test(state.text))
        );
      }, DEADLINE)
      .catch(() => {
        throw new Error(`focus on the account or Add Transaction, found ${JSON.stringify(state)}`);
      });

    // Ctrl+N from the sidebar's account: the button is drawn again with the new balance, and
    // the focus finds it by the account.
    const shown = await app.driver.findElement({ css: accountButton });
    const balanceBefore = await shown.getText();
    await focus(shown);
    await enterRow();
    await app.driver.wait(async () => (await markets()) > before + 1, DEADLINE, "the second row");
    await app.driver
      .wait(async () => {
        state = await focusState();
        return state.focusId === `account:${checking.id}`;
      }, DEADLINE)
      .catch(() => {
        throw new Error(`focus on the account's button, found ${JSON.stringify(state)}`);
      });
    // Once the button shows the new balance, the focus is still on it.
    await app.driver.wait(
      async () =>
        (await (await app.driver.findElement({ css: accountButton })).getText()) !== balanceBefore,
      DEADLINE,
      "the account's new balance in the sidebar",
    );
    assert.equal((await focusState()).focusId, `account:${checking.id}`);
  });

  test("no screen visited has a serious or critical violation", () => {
    assert.deepEqual(findings, []);
  });
});
