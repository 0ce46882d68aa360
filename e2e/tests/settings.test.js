// The application settings (agent access, backups, restore and reset), the ledger list's sample
// budget and the budget settings' export, each group in one start of the program.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { By, Key } from "selenium-webdriver";

import { DEADLINE, closeCleanly, freePort, invoke, launch } from "../support/app.js";
import { createLedger, screen } from "../support/screen.js";

const HIDDEN = "•".repeat(24);

// What the person would paste: the page's own reading of the clipboard, or else a paste into a
// scratch field with the keyboard.
async function readClipboard(driver) {
  const read = await driver.executeAsyncScript(
    `const done = arguments[0];
     navigator.clipboard.readText().then((text) => done({ ok: true, text }),
       (error) => done({ ok: false, text: String(error) }));`,
  );
  if (read.ok) return read.text;
  const field = await driver.executeScript(
    `const t = document.createElement("textarea");
     t.id = "clipboard-probe";
     document.body.append(t);
     t.focus();
     return t;`,
  );
  await driver.actions().keyDown(Key.CONTROL).sendKeys("v").keyUp(Key.CONTROL).perform();
  const text = await driver.executeScript("return arguments[0].value", field);
  await driver.executeScript("arguments[0].remove()", field);
  return text;
}

function innerText(driver, element) {
  return driver.executeScript("return arguments[0].innerText", element);
}

async function scrollTo(ui, role, name) {
  const element = await ui.role(role, name);
  await ui.driver.executeScript("arguments[0].scrollIntoView({ block: 'start' })", element);
}

// Marks the page, so that its reload can be told from it.
async function markPage(driver) {
  await driver.executeScript("window.__beforeReload = true");
}

async function waitForReload(driver) {
  await driver.wait(
    () =>
      driver.executeScript(
        "return !window.__beforeReload && document.readyState === 'complete' && !!window.__QM__",
      ),
    DEADLINE,
    "the page to reload",
  );
}

function storedState(driver) {
  return driver.executeScript(
    "return JSON.parse(localStorage.getItem('quillmarsh-app-state') ?? 'null')",
  );
}

function sizeText(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

describe("app settings: agent access, backups, restore and reset", () => {
  let app;
  let ui;
  let port;

  before(async () => {
    port = await freePort();
    app = await launch({ env: { QUILLMARSH_TEST_MCP_PORT: String(port) } });
    ui = screen(app.driver);
  });

  after(() => closeCleanly(app));

  test("switching agent access on shows the status line, the token row and the snippets", async () => {
    await ui.waitForPath("/budgets");
    await ui.click("button", "App Settings");
    await ui.waitForPath("/settings");
    await ui.role("heading", "App Settings");
    const line = await ui.text("Off");
    assert.equal(await line.getAttribute("role"), "status");
    assert.equal(await ui.query("role", "group", "Token"), null);
    assert.equal(await ui.query("role", "tab", "Claude Code"), null);
    await ui.text(/^\/.+\/quillmarsh\.db$/);
    await ui.screenshots("settings-agent-off");
    await scrollTo(ui, "heading", "Storage paths");
    await ui.screenshots("settings-storage-and-app");

    await ui.click("switch", "Allow local AI agents to access this budget");
    await ui.text(`Running on 127.0.0.1:${port}`);
    const row = await ui.role("group", "Token");
    assert.match(await innerText(app.driver, row), new RegExp(`^Token\\s+${HIDDEN}`));
    await ui.role("button", "Reveal");
    await ui.role("button", "Rotate token");
    await ui.role("tab", "Claude Code");
    const snippet = await ui.text(/^claude mcp add --transport http/);
    assert.equal(
      await innerText(app.driver, snippet),
      `claude mcp add --transport http --scope user quillmarsh http://127.0.0.1:${port}/mcp --header "Authorization: Bearer <token>"`,
    );
    await ui.role("link", "Claude Code MCP docs");
    await ui.screenshots("settings-agent-on");
  });

  test("a snippet copied while the token is hidden holds the real token", async () => {
    const token = fs.readFileSync(path.join(app.dataDir, "mcp-token"), "utf8").trim();
    await ui.click("tab", "Codex");
    const panel = await ui.role("tabpanel");
    const box = await panel.findElement(By.css("pre"));
    assert.match(await innerText(app.driver, box), /"Bearer <token>" \}$/);
    await (await panel.findElement(By.xpath(".//button[normalize-space(.)='Copy']"))).click();
    await ui.text("Copied");
    assert.equal(
      await readClipboard(app.driver),
      `[mcp_servers.quillmarsh]\nurl = "http://127.0.0.1:${port}/mcp"\nhttp_headers = { "Authorization" = "Bearer ${token}" }`,
    );
    // The screen still hides it.
    assert.match(await innerText(app.driver, box), /"Bearer <token>" \}$/);
    assert.match(await innerText(app.driver, await ui.role("group", "Token")), new RegExp(HIDDEN));

    await ui.click("button", "Reveal");
    await ui.text(token);
    await ui.role("button", "Hide");
    await ui.screenshots("settings-agent-revealed");
  });

  test("rotating the token after confirmation shows the new one", async () => {
    const before = fs.readFileSync(path.join(app.dataDir, "mcp-token"), "utf8").trim();
    await ui.click("button", "Rotate token");
    await ui.role("dialog", "Rotate token?");
    await ui.text(
      "Agents using the old token stop working immediately. Update your agent configuration afterwards.",
    );
    await ui.screenshots("settings-rotate-dialog", {
      reopen: async () => {
        if (!(await ui.query("role", "dialog", "Rotate token?"))) {
          await ui.click("button", "Rotate token");
        }
      },
    });
    await (
      await ui.role("dialog", "Rotate token?")
    )
      .findElement(By.xpath(".//button[normalize-space(.)='Rotate']"))
      .click();
    await ui.text("Token rotated");
    await ui.gone("role", "dialog", "Rotate token?");
    const rotated = fs.readFileSync(path.join(app.dataDir, "mcp-token"), "utf8").trim();
    assert.notEqual(rotated, before);
    await ui.text(rotated);
  });

  test("a backup is listed with its size and restoring it reloads with no open budget and says so", async () => {
    const kept = await createLedger(app.driver, { name: "Household" });
    await ui.openLedger(kept.id, "/settings");
    await app.driver.executeScript(
      "localStorage.setItem('sidebar-account-groups-collapsed', '{\"cash\":true}')",
    );
    await ui.text("No backups found yet.");

    await ui.click("button", "Full data backup");
    const toast = await ui.text(/^Backup created at \//);
    const backupPath = (await innerText(app.driver, toast)).replace(/^Backup created at /, "");
    assert.ok(fs.existsSync(backupPath), backupPath);
    const size = sizeText(fs.statSync(backupPath).size);
    await ui.text(backupPath);
    await ui.text(new RegExp(`^Created .+ • ${size.replace(".", "\\.")} • app 0\\.3\\.3$`));
    await scrollTo(ui, "heading", "Data tools");
    await ui.screenshots("settings-backups");

    // Written after the backup: the restore takes it away again.
    await createLedger(app.driver, { name: "After The Backup" });
    await ui.click("button", "Restore");
    const dialog = await ui.role("dialog", "Restore backup");
    assert.match(await innerText(app.driver, dialog), new RegExp(`Backup size: ${size}`));
    await ui.text(
      "Restoring replaces the current desktop database and reloads the app immediately after success.",
    );
    await ui.screenshots("settings-restore-dialog", {
      reopen: async () => {
        if (!(await ui.query("role", "dialog", "Restore backup")))
          await ui.click("button", "Restore");
      },
    });
    await markPage(app.driver);
    await ui.click("button", "Restore backup");
    await waitForReload(app.driver);

    // The toast the old page raised went with it; the reloaded page shows it again.
    await ui.text("Backup restored. Reloading desktop app…");
    await ui.role("heading", "App Settings");
    await ui.screenshots("settings-restored-after-reload");
    assert.equal((await storedState(app.driver))?.state?.activeLedgerId ?? null, null);
    assert.equal(
      await app.driver.executeScript(
        "return localStorage.getItem('sidebar-account-groups-collapsed')",
      ),
      '{"cash":true}',
    );
    await ui.click("button", "Back to Budgets");
    await ui.role("heading", "All budgets");
    assert.equal(await ui.query("role", "heading", "Pick up where you left off"), null);
    await ui.text("Household");
    await ui.text("1 budget");
  });

  test("the reset dialog holds against Escape and the reset starts from an empty database and says so", async () => {
    await ui.click("button", "App Settings");
    await ui.click("button", "Reset local data");
    await ui.role("dialog", "Reset local data");
    await ui.text(
      "Create a backup first if you may need this data again. This cannot be undone from the current install.",
    );
    await ui.screenshots("settings-reset-dialog", {
      reopen: async () => {
        if (!(await ui.query("role", "dialog", "Reset local data"))) {
          await ui.click("button", "Reset local data");
        }
      },
    });
    await markPage(app.driver);
    const dialog = await ui.role("dialog", "Reset local data");
    const confirm = await dialog.findElement(
      By.xpath(".//button[normalize-space(.)='Reset local data']"),
    );
    await confirm.click();
    // Pressed while the core may still be at work. A reset of a small database can finish, close
    // the dialog and start the reload first, so whether Escape was refused is checked in the unit
    // test, which holds the reset open; here the reset must go through all the same.
    await ui.pressEscape();
    await waitForReload(app.driver);

    await ui.text("Local desktop data reset. Reloading app…");
    await ui.role("heading", "App Settings");
    await ui.screenshots("settings-reset-after-reload");
    await ui.click("button", "Back to Budgets");
    await ui.text("No budgets yet");
    await ui.text("0 budgets");
  });
});

describe("sample budget and the export card", () => {
  let app;
  let ui;
  let sampleLanded = false;

  before(async () => {
    app = await launch();
    ui = screen(app.driver);
    // A core without the command answers with something other than an argument refusal.
    const probe = await invoke(app.driver, "ledger_create_sample", {});
    sampleLanded =
      typeof probe.value === "string" && probe.value.includes("`ledger_create_sample`");
  });

  after(() => closeCleanly(app));

  test("the ledger list offers a sample budget", async () => {
    await ui.waitForPath("/budgets");
    await ui.role("button", "New Sample Budget");
    await ui.text("New Sample Budget");
    await ui.screenshots("ledgers-with-sample-button");
  });

  test("the sample opens with its accounts, budget, schedules and loan", async (t) => {
    if (!sampleLanded) return t.skip("ledger_create_sample is not in this core yet");
    await ui.click("button", "New Sample Budget");
    await ui.waitForPath("/budget", { timeout: 60000 });
    await ui.text("Sample budget created");
    await ui.text('"Sample Budget" is ready to explore.');
    await ui.role("button", "Switch budget: Sample Budget");
    for (const account of ["Joint Checking", "Sarah's Credit Card", "Home Mortgage", "Car Loan"]) {
      await ui.text(account);
    }
    await ui.text("Groceries");
    await ui.text("Savings & Investments");
    await ui.screenshots("sample-budget");

    await ui.click("button", /^Joint Checking /);
    await ui.waitForPath(/^\/accounts\//);
    const recurring = await ui.role("button", /^Recurring\s*5$/);
    await recurring.click();
    await ui.text("Amazon Prime");
    await ui.text("Dental cleaning");
    await ui.screenshots("sample-recurring");

    await ui.click("button", /^Car Loan /);
    await ui.waitForPath(/^\/accounts\//);
    await ui.role("button", /^Loan interest: /);
    await ui.text("Car Loan Interest");
    await ui.screenshots("sample-loan");
  });

  test("a second sample is numbered", async (t) => {
    if (!sampleLanded) return t.skip("ledger_create_sample is not in this core yet");
    await ui.click("button", "Switch budget: Sample Budget");
    await ui.click("menuitem", "Manage Budgets");
    await ui.waitForPath("/budgets");
    await ui.click("button", "New Sample Budget");
    await ui.waitForPath("/budget", { timeout: 60000 });
    await ui.text('"Sample Budget 2" is ready to explore.');
    await ui.role("button", "Switch budget: Sample Budget 2");
  });

  test("the export card writes an archive and says where", async () => {
    if (!sampleLanded) {
      const ledger = await createLedger(app.driver, { name: "Exported" });
      await ui.openLedger(ledger.id, "/budget/settings");
    } else {
      await ui.click("button", /^Switch budget: /);
      await ui.click("menuitem", "Budget Settings");
    }
    await ui.waitForPath("/budget/settings");
    await ui.role("heading", "Budget data");
    await ui.text("Export this budget for safekeeping.");
    await ui.click("button", "Export budget data");
    const toast = await ui.text(/^Budget data exported to \//);
    const archive = (await innerText(app.driver, toast)).replace(/^Budget data exported to /, "");
    assert.match(path.basename(archive), /^quillmarsh_export_\d{8}_\d{6}\.zip$/);
    assert.ok(fs.existsSync(archive), archive);
    await scrollTo(ui, "heading", "Budget data");
    await ui.screenshots("ledger-settings-export");
  });
});
