// One program per data folder: a second start on the same folder brings the first window forward
// and ends, and a start on another folder is a program of its own.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import {
  closeCleanly,
  hasXdotool,
  invokeOk,
  launch,
  startProgram,
  waitFor,
  xdotool,
} from "../support/app.js";

const ledger = (name) => ({
  input: {
    name,
    description: null,
    currency: "USD",
    date_format: "MDY",
    number_format: "comma_dot",
  },
  setupMethod: "template",
});

// The name of the window that has the keyboard focus; none while the focus follows the pointer.
function focusedWindowName() {
  try {
    return xdotool("getwindowfocus", "getwindowname").trim();
  } catch {
    return null;
  }
}

test("a second start on the data folder brings the first window forward and ends; another folder starts its own", async (t) => {
  let first;
  let other;
  try {
    first = await launch();
    await invokeOk(first.driver, "ledger_create", ledger("First"));
    if (hasXdotool) {
      // Without a window manager nothing has the focus until a window asks for it.
      xdotool("windowfocus", "--sync", xdotool("search", "--maxdepth", "0", "--name", "").trim());
      assert.notEqual(focusedWindowName(), "Quillmarsh");
    }

    const second = startProgram({ dataDir: first.dataDir });
    assert.deepEqual(await second.exited, { code: 0, signal: null }, second.output());
    assert.equal(
      second.output(),
      "Quillmarsh is already open on this data folder; its window was brought forward.\n",
    );
    if (hasXdotool) {
      await waitFor(
        "the first window to take the focus",
        () => focusedWindowName() === "Quillmarsh",
      );
    } else {
      t.diagnostic("xdotool is not installed: the focus is not checked");
    }

    // The first program goes on as before, on the one database.
    const names = (await invokeOk(first.driver, "ledger_list")).map((ledger) => ledger.name);
    assert.deepEqual(names, ["First"]);
    await invokeOk(first.driver, "ledger_create", ledger("After"));

    other = await launch();
    assert.notEqual(other.dataDir, first.dataDir);
    assert.deepEqual(await invokeOk(other.driver, "ledger_list"), []);
    assert.ok(fs.existsSync(path.join(other.dataDir, "quillmarsh.lock")));
  } finally {
    await closeCleanly(other);
    await closeCleanly(first);
  }
  // With the first program gone its folder is free again.
  const dataDir = first.dataDir;
  const again = await launch({ dataDir });
  try {
    const names = (await invokeOk(again.driver, "ledger_list")).map((ledger) => ledger.name);
    assert.deepEqual(names.sort(), ["After", "First"]);
  } finally {
    await closeCleanly(again);
  }
});
