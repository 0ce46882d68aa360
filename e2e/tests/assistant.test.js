// The assistant endpoint of the real program: with its switch on it listens once the window is
// up, and quitting ends it.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { freePort, isPortOpen, startProgram, tempDir, waitFor } from "../support/app.js";

test("with the switch on the program listens at launch with its stored token", async () => {
  const dataDir = path.join(tempDir(), "data");
  fs.mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(dataDir, "mcp-settings.json"), '{"enabled":true}', { mode: 0o600 });
  const port = await freePort();
  const program = startProgram({ dataDir, env: { QUILLMARSH_TEST_MCP_PORT: String(port) } });
  try {
    await waitFor("the assistant endpoint", async () => {
      if (program.hasExited()) throw new Error(`the program ended early:\n${program.output()}`);
      return isPortOpen(port);
    });
    const token = fs.readFileSync(path.join(dataDir, "mcp-token"), "utf8");
    assert.match(token, /^[0-9a-f]{64}$/);
    const url = `http://127.0.0.1:${port}/mcp`;
    const initialize = JSON.stringify({
      jsonrpc: "2.0",
      id: 1,
      method: "initialize",
      params: {
        protocolVersion: "2025-11-25",
        capabilities: {},
        clientInfo: { name: "e2e", version: "1" },
      },
    });
    const headers = {
      "Content-Type": "application/json",
      Accept: "application/json, text/event-stream",
    };
    const refused = await fetch(url, { method: "POST", headers, body: initialize });
    assert.equal(refused.status, 401);
    const answer = await fetch(url, {
      method: "POST",
      headers: { ...headers, Authorization: `Bearer ${token}` },
      body: initialize,
    });
    assert.equal(answer.status, 200);
    assert.match(answer.headers.get("mcp-session-id"), /^[0-9a-f]{64}$/);
    assert.match(await answer.text(), /"serverInfo":\{"name":"quillmarsh","version":"0.3.3"\}/);
  } finally {
    assert.deepEqual(await program.stop(), { code: 0, signal: null }, program.output());
  }
  assert.equal(await isPortOpen(port), false);
});
