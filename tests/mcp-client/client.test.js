// The assistant endpoint driven by the official Model Context Protocol client over Streamable
// HTTP, against qm-harness (QM_HARNESS) in the test service mode on a free loopback port.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

import { callsAtOnce, connectClient } from "./load.js";

const harnessPath = process.env.QM_HARNESS;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// One qm-harness process in the test service mode on `dataDir`, its endpoint on `port`: send()
// writes a command and resolves with its reply line.
function startHarness(dataDir, port) {
  const env = {
    ...process.env,
    QUILLMARSH_SERVICE_MODE: "codex-test",
    QUILLMARSH_TEST_DATA_DIR: dataDir,
    QUILLMARSH_TEST_MCP_PORT: String(port),
  };
  const child = spawn(harnessPath, [], { env, stdio: ["pipe", "pipe", "inherit"] });
  const waiting = [];
  const events = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    const message = JSON.parse(line);
    if ("ok" in message) waiting.shift()(message);
    else if ("event" in message) events.push(message);
  });
  const send = (cmd, args = {}) =>
    new Promise((resolve) => {
      waiting.push(resolve);
      child.stdin.write(JSON.stringify({ cmd, args }) + "\n");
    });
  const value = async (cmd, args) => {
    const reply = await send(cmd, args);
    assert.equal(reply.ok, true, `${cmd}: ${JSON.stringify(reply.error)}`);
    return reply.value;
  };
  const stop = () =>
    new Promise((resolve) => {
      child.once("exit", resolve);
      child.stdin.end();
    });
  return { send, value, stop, events };
}

// The events printed so far, once `count` of them arrived (the reply may overtake them).
async function eventsAfter(harness, count) {
  const deadline = Date.now() + 300000;
  while (harness.events.length < count && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return harness.events.map((e) => e.event);
}

test("the official client reads the budget through every read tool", { timeout: 600000 }, async () => {
  assert.ok(harnessPath, "QM_HARNESS names the qm-harness program");
  const dataDir = mkdtempSync(join(tmpdir(), "qm-mcp-client-"));
  const port = await freePort();
  const harness = startHarness(dataDir, port);
  try {
    const before = await harness.value("mcp_status");
    assert.deepEqual(before, {
      enabled: false,
      state: "off",
      port,
      endpoint_url: `http://127.0.0.1:${port}/mcp`,
      error: null,
      last_request_at: null,
    });
    assert.equal(existsSync(join(dataDir, "mcp-settings.json")), false);
    assert.equal(await harness.value("mcp_get_token"), null);
    const ledger = await harness.value("ledger_create", {
      input: { name: "Home", currency: "EUR" },
      setupMethod: "template",
    });
    const checking = await harness.value("account_create", {
      ledgerId: ledger.id,
      input: { name: "Checking", account_type: "cash", opening_balance_minor: 100000 },
    });
    const groups = await harness.value("category_group_list", { ledgerId: ledger.id });
    const category = groups.flatMap((g) => g.categories ?? []).find((c) => !c.is_system_category);
    assert.ok(category, "the template has a user category");
    await harness.value("transaction_create_regular", {
      ledgerId: ledger.id,
      input: {
        account_id: checking.id,
        category_id: category.id,
        payee: "Corner Shop",
        amount_minor: -1250,
        date: "2024-05-03",
      },
    });

    const status = await harness.value("mcp_set_enabled", { enabled: true });
    assert.equal(status.state, "running", JSON.stringify(status));
    assert.equal(status.endpoint_url, `http://127.0.0.1:${port}/mcp`);
    assert.equal(readFileSync(join(dataDir, "mcp-settings.json"), "utf8"), '{"enabled":true}');
    const token = await harness.value("mcp_get_token");
    assert.match(token, /^[0-9a-f]{64}$/);
    assert.equal(readFileSync(join(dataDir, "mcp-token"), "utf8"), token);
    assert.equal(statSync(join(dataDir, "mcp-token")).mode & 0o777, 0o600);

    const transport = new StreamableHTTPClientTransport(new URL(status.endpoint_url), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
    });
    const client = new Client({ name: "quillmarsh-test", version: "1.0.0" });
    await client.connect(transport);
    assert.ok(transport.sessionId, "the server opened a session");
    assert.deepEqual(client.getServerVersion(), { name: "quillmarsh", version: "0.3.3" });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    const instructions = client.getInstructions();
    assert.equal(Buffer.byteLength(instructions), 7092);
    assert.ok(instructions.startsWith("Quillmarsh is a local zero-based budgeting app."));

    const { tools } = await client.listTools();
    assert.equal(tools.length, 16);
    assert.equal(tools[0].name, "list_ledgers");
    assert.deepEqual(tools[1].annotations, {
      readOnlyHint: true,
      destructiveHint: false,
      idempotentHint: true,
      openWorldHint: false,
    });

    // Lists come as text only; objects also as structured content.
    const listed = async (name, args) => {
      const result = await client.callTool({ name, arguments: args });
      assert.equal(result.isError, false, `${name}: ${result.content[0].text}`);
      assert.equal(result.structuredContent, undefined);
      return JSON.parse(result.content[0].text);
    };
    const structured = async (name, args) => {
      const result = await client.callTool({ name, arguments: args });
      assert.equal(result.isError, false, `${name}: ${result.content[0].text}`);
      assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
      return result.structuredContent;
    };

    assert.deepEqual(await listed("list_ledgers", {}), [
      { currency: "EUR", id: ledger.id, minor_unit: 2, name: "Home" },
    ]);
    const accounts = await listed("list_accounts", {});
    assert.deepEqual(
      accounts.map((a) => [a.name, a.balance_minor, a.cleared_balance_minor, a.closed]),
      [["Checking", 98750, 0, false]],
    );
    const categories = await listed("list_categories", { ledger_id: ledger.id });
    assert.ok(categories.some((g) => g.categories.some((c) => c.id === category.id)));
    const payees = await listed("list_payees", { query: "corner" });
    assert.deepEqual(payees, [{ count: 1, last_category_id: category.id, name: "Corner Shop" }]);

    const found = await structured("list_transactions", { payee: "shop", limit: 5 });
    assert.equal(found.truncated, false);
    assert.deepEqual(
      found.transactions.map((t) => [t.payee, t.amount_minor, t.date, t.account_name]),
      [["Corner Shop", -1250, "2024-05-03", "Checking"]],
    );
    const month = await structured("get_budget_month", { month: "2024-05" });
    assert.equal(month.month, "2024-05");
    assert.equal(month.activity_minor, -1250);
    const spending = await structured("get_spending_summary", { from: "2024-04", to: "2024-05" });
    assert.deepEqual(spending.months, ["2024-04", "2024-05"]);
    assert.deepEqual(spending.activity_by_month, { "2024-05": -1250 });

    const rule = await harness.value("recurring_transaction_create", {
      ledgerId: ledger.id,
      input: {
        rule_kind: "regular",
        source_account_id: checking.id,
        payee: "Rent",
        amount_minor: -90000,
        start_date: "2099-01-10",
        interval_count: 1,
        interval_unit: "month",
      },
    });
    const scheduled = await listed("list_scheduled", { from: "2099-01-01", to: "2099-03-09" });
    assert.deepEqual(scheduled, [
      {
        account_id: checking.id,
        amount_minor: -90000,
        date: "2099-01-10",
        kind: "recurring",
        payee: "Rent",
        rule_id: rule.recurring_transaction.id,
        schedule: "every 1 month from 2099-01-10",
        status: "upcoming",
      },
      {
        account_id: checking.id,
        amount_minor: -90000,
        date: "2099-02-10",
        kind: "recurring",
        payee: "Rent",
        rule_id: rule.recurring_transaction.id,
        schedule: "every 1 month from 2099-01-10",
        status: "upcoming",
      },
    ]);

    const refused = await client.callTool({ name: "get_budget_month", arguments: { month: "2024-13" } });
    assert.equal(refused.isError, true);
    assert.deepEqual(refused.structuredContent, {
      code: "invalid_arguments",
      message: "'2024-13' is not a YYYY-MM month",
    });

    await transport.terminateSession();
    assert.equal(transport.sessionId, undefined);
    await client.close();

    const after = await harness.value("mcp_status");
    assert.match(after.last_request_at, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
    assert.equal((await harness.value("mcp_set_enabled", { enabled: false })).state, "off");
  } finally {
    await harness.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
});

test("the official client imports a statement and reverts it", { timeout: 600000 }, async () => {
  assert.ok(harnessPath, "QM_HARNESS names the qm-harness program");
  const dataDir = mkdtempSync(join(tmpdir(), "qm-mcp-import-"));
  const port = await freePort();
  const harness = startHarness(dataDir, port);
  try {
    const ledger = await harness.value("ledger_create", {
      input: { name: "Home", currency: "EUR" },
      setupMethod: "template",
    });
    const other = await harness.value("ledger_create", {
      input: { name: "Other", currency: "EUR" },
      setupMethod: "template",
    });
    const checking = await harness.value("account_create", {
      ledgerId: ledger.id,
      input: { name: "Checking", account_type: "cash", opening_balance_minor: 100000 },
    });
    // Two rows that a statement row of the same day and amount may repeat.
    for (const payee of ["Corner Shop", "Corner Shop (card)"]) {
      await harness.value("transaction_create_regular", {
        ledgerId: ledger.id,
        input: { account_id: checking.id, payee, amount_minor: -1250, date: "2024-05-03" },
      });
    }
    const status = await harness.value("mcp_set_enabled", { enabled: true });
    const token = await harness.value("mcp_get_token");
    const transport = new StreamableHTTPClientTransport(new URL(status.endpoint_url), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
    });
    const client = new Client({ name: "quillmarsh-test", version: "1.0.0" });
    await client.connect(transport);
    const call = async (name, args) => {
      const result = await client.callTool({ name, arguments: args });
      assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
      return result;
    };
    const refusal = async (name, args) => {
      const result = await call(name, args);
      assert.equal(result.isError, true, JSON.stringify(result.structuredContent));
      return result.structuredContent;
    };
    const backups = join(dataDir, "backups");
    const backupCount = () =>
      existsSync(backups) ? readdirSync(backups).filter((f) => f.endsWith(".quillmarsh-backup")).length : 0;
    harness.events.length = 0;

    const rows = [
      { date: "2024-05-03", payee: "Corner Shop", amount_minor: -1250 },
      { date: "2024-05-10", payee: "Bakery", amount_minor: -400, memo: "bread" },
    ];
    const base = { ledger_id: ledger.id, account_id: checking.id, rows };

    const preview = await call("import_transactions", { ...base, dry_run: true });
    assert.equal(preview.isError, false, JSON.stringify(preview.structuredContent));
    assert.equal(preview.structuredContent.dry_run, true);
    assert.equal("import_id" in preview.structuredContent, false);
    assert.equal(preview.structuredContent.rows[0].warnings[0].code, "possible_duplicate");
    assert.equal(existsSync(backups), false, "a dry run does not even ask for the folder");

    const unacknowledged = await refusal("import_transactions", { ...base, dry_run: false });
    assert.equal(unacknowledged.code, "warnings_unacknowledged");
    assert.deepEqual(
      unacknowledged.rows.map((r) => r.index),
      [0],
    );
    assert.equal(backupCount(), 0);

    for (const count of [0, 501]) {
      const many = Array.from({ length: count }, (_, i) => ({
        date: "2024-05-11",
        payee: `Row ${i}`,
        amount_minor: -1,
      }));
      const refused = await refusal("import_transactions", { ...base, rows: many, dry_run: true });
      assert.deepEqual(refused, { code: "validation", message: "rows must contain 1 to 500 items" });
    }
    assert.deepEqual(await eventsAfter(harness, 0), []);

    const committed = await call("import_transactions", {
      ...base,
      dry_run: false,
      acknowledge_warnings: true,
    });
    assert.equal(committed.isError, false, JSON.stringify(committed.structuredContent));
    const importId = committed.structuredContent.import_id;
    assert.match(importId, /^[0-9a-f-]{36}$/);
    assert.equal(committed.structuredContent.summary.created, 2);
    assert.equal(backupCount(), 1);
    assert.deepEqual(await eventsAfter(harness, 2), ["running_balances_updated", "import_complete"]);
    assert.deepEqual(harness.events[1].payload.affected_months, [{ month: 5, year: 2024 }]);

    const elsewhere = await refusal("revert_import", {
      ledger_id: other.id,
      import_id: importId,
      dry_run: true,
    });
    assert.deepEqual(elsewhere, { code: "not_found", message: `import_id '${importId}' not found` });

    const reverted = await call("revert_import", { ledger_id: ledger.id, import_id: importId, dry_run: false });
    assert.equal(reverted.isError, false, JSON.stringify(reverted.structuredContent));
    assert.equal(reverted.structuredContent.removed.length, 2);
    assert.equal(backupCount(), 2);
    const again = await refusal("revert_import", { ledger_id: ledger.id, import_id: importId, dry_run: false });
    assert.deepEqual(again, { code: "not_revertible", message: "This import has already been reverted" });

    await transport.terminateSession();
    await client.close();
  } finally {
    await harness.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
});

test("a port held by another program is an error until the endpoint is switched off", { timeout: 600000 }, async () => {
  assert.ok(harnessPath, "QM_HARNESS names the qm-harness program");
  const dataDir = mkdtempSync(join(tmpdir(), "qm-mcp-busy-"));
  const holder = createServer();
  await new Promise((resolve, reject) => {
    holder.once("error", reject);
    holder.listen(0, "127.0.0.1", resolve);
  });
  const { port } = holder.address();
  const harness = startHarness(dataDir, port);
  try {
    const on = await harness.value("mcp_set_enabled", { enabled: true });
    assert.equal(on.state, "error");
    assert.equal(on.error, `Port ${port} is unavailable: Address already in use`);
    assert.deepEqual(await harness.value("mcp_status"), on);
    const off = await harness.value("mcp_set_enabled", { enabled: false });
    assert.equal(off.state, "off");
    assert.equal(off.error, null);
    assert.equal(readFileSync(join(dataDir, "mcp-settings.json"), "utf8"), '{"enabled":false}');
  } finally {
    await harness.stop();
    await new Promise((resolve) => holder.close(resolve));
    rmSync(dataDir, { recursive: true, force: true });
  }
});

// The local program of holder.js, started on `port` with `args` (see there); its first
// connections are open when this resolves. stop() ends it and resolves with its counts.
async function startHolder(port, ...args) {
  const child = spawn(process.execPath, [join(import.meta.dirname, "holder.js"), String(port),
    ...args.map(String)], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const messages = [];
  let notify = () => {};
  lines.on("line", (line) => {
    messages.push(JSON.parse(line));
    notify();
  });
  const next = async () => {
    const deadline = Date.now() + 120000;
    while (messages.length === 0 && Date.now() < deadline) {
      await new Promise((resolve) => {
        notify = resolve;
        setTimeout(resolve, 1000);
      });
    }
    assert.ok(messages.length > 0, "the holder answered");
    return messages.shift();
  };
  assert.deepEqual(await next(), { ready: true });
  const stop = async () => {
    const exited = new Promise((resolve) => child.once("exit", resolve));
    child.stdin.end();
    const counts = await next();
    await exited;
    return counts;
  };
  return { stop };
}

// caller.js in a process of its own, so that none of this process's idle connections serve it:
// it connects and makes `calls` calls at each of `widths` at once; resolves with its report.
function runCaller(url, token, calls, widths) {
  const child = spawn(process.execPath, [join(import.meta.dirname, "caller.js"), url, token,
    String(calls), ...widths.map(String)], { stdio: ["ignore", "pipe", "inherit"] });
  let output = "";
  child.stdout.on("data", (data) => {
    output += data;
  });
  return new Promise((resolve) => child.once("exit", () => resolve(JSON.parse(output))));
}

test("calls at once over keep-alive are all answered, also while other programs crowd the endpoint", { timeout: 600000 }, async (t) => {
  assert.ok(harnessPath, "QM_HARNESS names the qm-harness program");
  const dataDir = mkdtempSync(join(tmpdir(), "qm-mcp-load-"));
  const port = await freePort();
  const harness = startHarness(dataDir, port);
  let session;
  try {
    await harness.value("ledger_create", { input: { name: "Home", currency: "EUR" }, setupMethod: "template" });
    const status = await harness.value("mcp_set_enabled", { enabled: true });
    const token = await harness.value("mcp_get_token");
    session = await connectClient(status.endpoint_url, token);

    const calls = Number(process.env.QM_LOAD_CALLS ?? 600);
    const rounds = async (label, widths) => {
      for (const atOnce of widths) {
        const { failed, firstFailure } = await callsAtOnce(session.client, atOnce, calls);
        t.diagnostic(`${label}: ${atOnce} at once, ${failed} of ${calls} failed`);
        assert.equal(failed, 0, `${label}, ${atOnce} at once: ${failed} failed, first: ${firstFailure}`);
      }
    };
    // A fresh client in a process of its own: it connects and none of its calls fail.
    const fresh = async (label, widths) => {
      const report = await runCaller(status.endpoint_url, token, calls, widths);
      t.diagnostic(`${label}: ${JSON.stringify(report)}`);
      assert.equal(report.connected, true, `${label}: ${report.error}`);
      assert.equal(report.error, null, label);
      for (const round of report.rounds) {
        assert.equal(round.failed, 0, `${label}, ${round.atOnce} at once: first: ${round.firstFailure}`);
      }
    };

    // Up to as many at once as the endpoint keeps connections of clients with the token.
    await rounds("alone", [8, 16, 32, 64, 128]);
    // The first client still holds the 128 connections it used.
    await fresh("a second client", [8]);

    // Programs without the token on the client's own address: one that is refused over 36
    // connections kept alive, and four that open connections and send nothing.
    const crowds = [
      { label: "beside a program refused over 36 connections", programs: [[1, 36, "--first", 1, "--refused"]] },
      {
        label: "beside four programs whose connections send nothing",
        programs: Array.from({ length: 4 }, () => [1, 32, "--first", 1]),
      },
    ];
    for (const { label, programs } of crowds) {
      const holders = await Promise.all(programs.map((args) => startHolder(port, ...args)));
      let counts;
      try {
        await fresh(label, [8, 32]);
      } finally {
        counts = await Promise.all(holders.map((holder) => holder.stop()));
      }
      t.diagnostic(`${label}: ${JSON.stringify(counts)}`);
      const closed = counts.reduce((sum, c) => sum + c.closed, 0);
      assert.ok(closed > 0, `the crowd was large enough to be closed: ${JSON.stringify(counts)}`);
    }

    // 50 addresses with 4 connections each: more than the server keeps for connections that
    // carried no request it let through, so it has to close some of them all along.
    const holder = await startHolder(port, 50, 4);
    let counts;
    try {
      await rounds("beside the holder", [8, 16, 32]);
    } finally {
      counts = await holder.stop();
    }
    t.diagnostic(`holder: ${JSON.stringify(counts)}`);
    assert.ok(counts.closed > 0, `the holder's connections were many enough to be closed: ${JSON.stringify(counts)}`);

    await session.transport.terminateSession();
  } finally {
    await session?.client.close();
    await harness.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
});
