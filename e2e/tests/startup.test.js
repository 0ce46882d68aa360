// Starts that never reach automation: a fatal data folder, and a start without --automation.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import {
  freePort,
  hasXdotool,
  isPortOpen,
  startProgram,
  tempDir,
  waitFor,
  xdotool,
} from "../support/app.js";

test("a data folder that cannot be created ends the start with status 101 and no window", async () => {
  const file = path.join(tempDir(), "plain-file");
  fs.writeFileSync(file, "");
  const inspectorPort = await freePort();
  const program = startProgram({
    dataDir: file,
    args: ["--automation"],
    env: { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` },
  });
  const exit = await program.exited;
  assert.deepEqual(exit, { code: 101, signal: null });
  assert.match(
    program.output(),
    /^Failed to open database: StorageError\("Failed to create data directory: [^"]+"\)\n$/,
  );
  // No web view was ever made: its inspector would have listened here.
  assert.equal(await isPortOpen(inspectorPort), false);
});

test("without --automation the inspector variable opens no port; Ctrl+W closes", async (t) => {
  const dataDir = path.join(tempDir(), "data");
  const inspectorPort = await freePort();
  const program = startProgram({
    dataDir,
    env: { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` },
  });
  try {
    // The start screen asks app_get_info, which creates the backup folder: the page is up.
    await waitFor("the start screen", () => {
      if (program.hasExited()) throw new Error(`the program ended early:\n${program.output()}`);
      return fs.existsSync(path.join(dataDir, "backups"));
    });
    assert.equal(await isPortOpen(inspectorPort), false);
    if (hasXdotool) {
      // Without a window manager the keyboard follows the pointer.
      xdotool("mousemove", "200", "200");
      xdotool("key", "ctrl+w");
      assert.deepEqual(await program.exited, { code: 0, signal: null }, program.output());
    } else {
      t.diagnostic("xdotool is not installed: Ctrl+W not tried");
    }
  } finally {
    assert.deepEqual(await program.stop(), { code: 0, signal: null }, program.output());
  }
});
