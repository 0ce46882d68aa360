// Two starts on the same data folder: what the page keeps in local storage is there again.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";

import { launch, tempDir } from "../support/app.js";

test("local storage survives a restart", async () => {
  const dataDir = path.join(tempDir(), "data");
  const first = await launch({ dataDir });
  try {
    await first.driver.executeScript(
      "localStorage.setItem('qm-e2e-restart', JSON.stringify({ kept: true }))",
    );
  } finally {
    assert.deepEqual(await first.close(), { code: 0, signal: null }, first.program.output());
  }

  const second = await launch({ dataDir });
  try {
    const kept = await second.driver.executeScript("return localStorage.getItem('qm-e2e-restart')");
    assert.equal(kept, JSON.stringify({ kept: true }));
  } finally {
    assert.deepEqual(await second.close(), { code: 0, signal: null }, second.program.output());
  }
});
