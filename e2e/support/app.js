// Starts the program and drives its real window through WebKitWebDriver in attach mode: the
// program opens WebKit's remote inspector on a loopback port (--automation with
// WEBKIT_INSPECTOR_SERVER), WebKitWebDriver attaches to it, and selenium-webdriver talks to
// WebKitWebDriver. Nothing here downloads a browser or a driver.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { Builder } from "selenium-webdriver";

const here = path.dirname(fileURLToPath(import.meta.url));

// How long any wait of the suites may last before it fails: the Debug build with
// AddressSanitizer on two busy cores is many times slower than a developer's machine. A wait
// ends as soon as its condition holds, so this bounds a hang and never slows a passing test.
export const DEADLINE = 60000;

export const binary =
  process.env.QUILLMARSH_BIN ?? path.resolve(here, "..", "..", "build", "quillmarsh");

// A fresh folder for one test group, removed when the process ends.
export function tempDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qm-e2e-"));
  process.on("exit", () => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// A port that nothing listens on. It is drawn below the kernel's ephemeral range (32768 up),
// where the many client connections of WebDriver take their local ports: a port freed there
// can be taken by one of them before the program or driver binds it.
function tryPort(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once("error", () => resolve(false));
    server.listen(port, "127.0.0.1", () => server.close(() => resolve(true)));
  });
}

export async function freePort() {
  for (;;) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    if (await tryPort(port)) return port;
  }
}

export function isPortOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(what, check, { timeout = DEADLINE, interval = 100 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

// The id of the program's web process (the WebKitWebProcess child of `pid`), or null.
export function webProcessId(pid) {
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue;
    }
    const close = stat.lastIndexOf(")");
    const name = stat.slice(stat.indexOf("(") + 1, close);
    const parent = Number(stat.slice(close + 2).split(" ")[1]);
    if (parent === pid && name.startsWith("WebKitWebProces")) return Number(entry);
  }
  return null;
}

// Starts the program with the test service mode and `dataDir` as its data folder. Resolves
// `exited` with {code, signal}; `output()` is everything it wrote so far.
export function startProgram({ dataDir, args = [], env = {} }) {
  const child = spawn(binary, args, {
    env: {
      ...process.env,
      QUILLMARSH_SERVICE_MODE: "codex-test",
      QUILLMARSH_TEST_DATA_DIR: dataDir,
      // GTK, fontconfig and WebKit keep caches until exit; those are not this program's leaks.
      ASAN_OPTIONS: [process.env.ASAN_OPTIONS, "detect_leaks=0"].filter(Boolean).join(":"),
      NO_AT_BRIDGE: "1",
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolve) => {
    child.once("exit", (code, signal) => resolve({ code, signal }));
  });
  let done = false;
  exited.then(() => (done = true));
  return {
    child,
    exited,
    hasExited: () => done,
    output: () => output,
    async stop(timeout = DEADLINE) {
      if (!done) {
        const timer = setTimeout(() => child.kill("SIGKILL"), timeout);
        child.kill("SIGTERM");
        await exited;
        clearTimeout(timer);
      }
      return exited;
    },
  };
}

// A free port can be taken by a suite running beside this one before the driver binds it; the
// driver then ends at once, and another port is tried.
async function startDriver(inspectorPort, attempts = 5) {
  for (let attempt = 1; ; ++attempt) {
    const port = await freePort();
    const child = spawn(
      "WebKitWebDriver",
      [`--port=${port}`, `--target=127.0.0.1:${inspectorPort}`],
      {
        stdio: ["ignore", "ignore", "inherit"],
      },
    );
    let ended = false;
    child.once("exit", () => (ended = true));
    try {
      await waitFor("WebKitWebDriver", async () => {
        if (ended) throw new Error(`WebKitWebDriver ended before it listened on port ${port}`);
        try {
          const response = await fetch(`http://127.0.0.1:${port}/status`);
          return response.ok;
        } catch {
          return false;
        }
      });
    } catch (error) {
      child.kill("SIGTERM");
      if (ended && attempt < attempts) continue;
      throw error;
    }
    return { child, url: `http://127.0.0.1:${port}` };
  }
}

// Starts the program under automation and returns a driver on its window once the page has
// its bridge. `close()` closes the window through WebDriver, which quits the program (ending
// the session alone leaves the window open), stops WebKitWebDriver and resolves with the
// program's exit; call it also when the program has quit by itself.
export async function launch({ dataDir, env = {} } = {}) {
  dataDir ??= path.join(tempDir(), "data");
  const inspectorPort = await freePort();
  const program = startProgram({
    dataDir,
    args: ["--automation"],
    env: { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`, ...env },
  });
  let webDriver;
  let driver;
  try {
    await waitFor("the program's inspector port", async () => {
      if (program.hasExited()) throw new Error(`the program ended early:\n${program.output()}`);
      return isPortOpen(inspectorPort);
    });
    webDriver = await startDriver(inspectorPort);
    driver = await new Builder()
      .usingServer(webDriver.url)
      .withCapabilities({ browserName: "Quillmarsh" })
      .build();
    // Scripts that wait in the page (a reply of the core, a few frames) get the same deadline.
    await driver.manage().setTimeouts({ script: DEADLINE });
    await driver.wait(
      () => driver.executeScript("return document.readyState === 'complete' && !!window.__QM__"),
      DEADLINE,
      "the page and its bridge",
    );
  } catch (error) {
    webDriver?.child.kill("SIGTERM");
    await program.stop();
    throw error;
  }
  return {
    driver,
    dataDir,
    program,
    async close() {
      try {
        if (!program.hasExited()) await driver.close();
        // Closing the last window ended the session already.
        await driver.quit().catch(() => {});
      } finally {
        webDriver.child.kill("SIGTERM");
      }
      const timer = setTimeout(() => program.child.kill("SIGKILL"), DEADLINE);
      const exit = await program.exited;
      clearTimeout(timer);
      return exit;
    },
  };
}

// Closes a program that `launch` started (nothing when it never started) and fails unless it
// ended cleanly, with its output in the message.
export async function closeCleanly(app) {
  if (!app) return;
  const exit = await app.close();
  assert.deepEqual(exit, { code: 0, signal: null }, app.program.output());
}

// Calls window.__QM__.invoke in the page and returns {ok, value}: the resolved value, or the
// raw rejection (a string or the error envelope) with its kind.
export async function invoke(driver, cmd, args = {}) {
  return driver.executeAsyncScript(
    `const [cmd, args, done] = arguments;
     window.__QM__.invoke(cmd, args).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, value: error, isError: error instanceof Error }));`,
    cmd,
    args,
  );
}

// Waits until the program has answered everything the page sent it so far. The program takes
// the page's calls in the order they were posted and answers each before it reads the next
// (only "mcp_set_enabled" answers later), and a command sends its events before its reply; so
// once a call posted now comes back, every earlier call has been answered.
export async function roundTrip(driver) {
  await invokeOk(driver, "ledger_list");
}

// Like `invoke`, for calls that must succeed: resolves with the value, fails with the refusal.
export async function invokeOk(driver, cmd, args = {}) {
  const reply = await invoke(driver, cmd, args);
  assert.equal(reply.ok, true, `${cmd}: ${JSON.stringify(reply.value)}`);
  return reply.value;
}

// Real key presses and pointer moves from the X server, through xdotool (none when it is not
// installed: `hasXdotool` says so).
export function xdotool(...args) {
  return execFileSync("xdotool", args, { encoding: "utf8" });
}

export const hasXdotool = (() => {
  try {
    xdotool("version");
    return true;
  } catch {
    return false;
  }
})();
