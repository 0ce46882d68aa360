// One program per data folder: a second start on the same folder brings the first window forward
// and ends, and a start on another folder is a program of its own; a second start that cannot
// reach the first fails and says why; a filesystem without locks still starts the program.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import {
  binary,
  closeCleanly,
  hasXdotool,
  invokeOk,
  launch,
  startProgram,
  tempDir,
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

// Holds the abstract socket name of the program on `dataDir`, closing every call unanswered.
// Node pads an abstract name to the whole address, so the name is bound by Python's socket
// module, whose name is exactly the bytes given.
async function squatSocket(dataDir) {
  const digest = crypto.createHash("sha256").update(fs.realpathSync(dataDir)).digest("hex");
  const script = [
    "import socket, sys",
    "s = socket.socket(socket.AF_UNIX)",
    "s.bind(b'\\0quillmarsh-' + sys.argv[1].encode())",
    "s.listen(8)",
    "print('ready', flush=True)",
    "while True: s.accept()[0].close()",
  ].join("\n");
  const child = spawn("python3", ["-c", script, digest.slice(0, 32)], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  await waitFor("the socket's squatter", () => {
    if (child.exitCode !== null) throw new Error("the squatter ended");
    return output.includes("ready");
  });
  return child;
}

const unreachable = (reason) =>
  "Quillmarsh is already open on this data folder, but its window could not be brought " +
  `forward: ${reason}. Wait a moment and start Quillmarsh again; if no window appears, end the ` +
  "Quillmarsh that is running and start it again.\n";

test("a second start that cannot reach the first says why and fails", async () => {
  // The first program cannot make its socket: another process has the name.
  const dataDir = path.join(tempDir(), "data");
  fs.mkdirSync(dataDir, { mode: 0o700 });
  const squatter = await squatSocket(dataDir);
  let first;
  try {
    first = await launch({ dataDir });
    squatter.kill("SIGKILL");
    await new Promise((resolve) => squatter.once("exit", resolve));
    assert.match(
      first.program.output(),
      /Failed to make the socket @quillmarsh-[0-9a-f]{32} on which a second start finds this window: Address already in use; a second start on this data folder cannot bring this window forward\.\n/,
    );
    const second = startProgram({ dataDir });
    assert.deepEqual(await second.exited, { code: 1, signal: null }, second.output());
    assert.equal(
      second.output(),
      unreachable(
        "it does not listen for a second start (it may still be starting, or it could not make its socket)",
      ),
    );
  } finally {
    squatter.kill("SIGKILL");
    await closeCleanly(first);
  }

  // A first program that never answers (stopped here, as a hung one would be).
  let hung;
  try {
    hung = await launch();
    hung.program.child.kill("SIGSTOP");
    const second = startProgram({ dataDir: hung.dataDir });
    const exit = await second.exited;
    hung.program.child.kill("SIGCONT");
    assert.deepEqual(exit, { code: 1, signal: null }, second.output());
    assert.equal(
      second.output(),
      unreachable("it did not answer within 5 seconds (it may be busy or not responding)"),
    );
    // Going again, it answers.
    const third = startProgram({ dataDir: hung.dataDir });
    assert.deepEqual(await third.exited, { code: 0, signal: null }, third.output());
  } finally {
    hung?.program.child.kill("SIGCONT");
    await closeCleanly(hung);
  }
});

test("on a filesystem that refuses locks the program starts, with a warning", async () => {
  // The test build's flock fails as such a filesystem's does (ENOLCK), for the program and for
  // everything it starts.
  const shim = path.join(path.dirname(binary), "tests", "libqm_flock_unsupported.so");
  assert.ok(fs.existsSync(shim), `${shim} is built with the tests`);
  let app;
  try {
    app = await launch({
      env: {
        LD_PRELOAD: shim,
        // The sanitizers' runtime then no longer comes first among the loaded libraries.
        ASAN_OPTIONS: [process.env.ASAN_OPTIONS, "detect_leaks=0", "verify_asan_link_order=0"]
          .filter(Boolean)
          .join(":"),
      },
    });
    await invokeOk(app.driver, "ledger_create", ledger("Unlocked"));
    const names = (await invokeOk(app.driver, "ledger_list")).map((l) => l.name);
    assert.deepEqual(names, ["Unlocked"]);
    assert.match(
      app.program.output(),
      /Quillmarsh cannot lock its data folder, whose filesystem does not support locks \(No locks available\)/,
    );
  } finally {
    await closeCleanly(app);
  }
});
