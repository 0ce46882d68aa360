// The assistant endpoint driven by the official Model Context Protocol client over Streamable
// HTTP, against qm-harness (QM_HARNESS) in the test service mode on a free loopback port.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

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

// One qm-harness process: send() writes a command and resolves with its reply line.
function startHarness(env) {
  const child = spawn(harnessPath, [], { env, stdio: ["pipe", "pipe", "inherit"] });
  const waiting = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    const message = JSON.parse(line);
    if ("ok" in message) waiting.shift()(message);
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
  return { send, value, stop };
}

test("the official client reads the budget through every read tool", { timeout: 120000 }, async () => {
  assert.ok(harnessPath, "QM_HARNESS names the qm-harness program");
  const dataDir = mkdtempSync(join(tmpdir(), "qm-mcp-client-"));
  const port = await freePort();
  const harness = startHarness({
    ...process.env,
    QUILLMARSH_SERVICE_MODE: "codex-test",
    QUILLMARSH_TEST_DATA_DIR: dataDir,
    QUILLMARSH_TEST_MCP_PORT: String(port),
  });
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
    assert.equal(Buffer.byteLength(instructions), 6973);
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
