// The benchmarks' 100,000-row ledger for the screen measurements: the file QM_BENCH_LEDGER names,
// else the one `make bench` made, else one generated once into the build tree (the same seed
// gives the same ledger).
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { invokeOk, launch, tempDir, webProcessId } from "./app.js";
import { screen } from "./screen.js";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");

export function benchmarkLedger() {
  if (process.env.QM_BENCH_LEDGER) return process.env.QM_BENCH_LEDGER;
  const made = path.join(root, "bench", "data", "ledger-100000.sqlite");
  if (fs.existsSync(made)) return made;
  const cached = path.join(root, "build", "e2e-bench", "ledger-100000.sqlite");
  if (!fs.existsSync(cached)) {
    fs.mkdirSync(path.dirname(cached), { recursive: true });
    const generator = path.join(root, "build", "bench", "qm_bench_generate");
    execFileSync(generator, ["--rows", "100000", "--seed", "1", "--out", `${cached}.part`], {
      stdio: "inherit",
      env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" },
    });
    fs.renameSync(`${cached}.part`, cached);
  }
  return cached;
}

// The program started on a copy of that ledger, with waits long enough for its first reads:
// {app, ui, ledger}.
export async function launchOnBenchmarkLedger() {
  const dataDir = path.join(tempDir(), "data");
  fs.mkdirSync(dataDir, { recursive: true });
  fs.copyFileSync(benchmarkLedger(), path.join(dataDir, "quillmarsh.db"));
  const app = await launch({ dataDir });
  const ui = screen(app.driver, { timeout: 120000 });
  await app.driver.manage().setTimeouts({ script: 180000 });
  const [ledger] = await invokeOk(app.driver, "ledger_list", {});
  return { app, ui, ledger };
}

// Runs `start` in the page and resolves with the milliseconds until the frame that first shows
// `ready` (an expression, checked at the start of each frame) has been rendered: a message
// posted from that frame's callbacks is taken after its rendering. The code goes into the script
// itself: the page's policy forbids building functions from text.
export function timedScript(start, ready) {
  return `
    const done = arguments[arguments.length - 1];
    const t0 = performance.now();
    ${start}
    const tick = () => {
      if (!(${ready})) return requestAnimationFrame(tick);
      const channel = new MessageChannel();
      channel.port1.onmessage = () => done(Math.round(performance.now() - t0));
      channel.port2.postMessage(null);
    };
    requestAnimationFrame(tick);`;
}

// Like `timedScript`, for several stages of one step: resolves with the milliseconds until the
// frame that first shows each of `stages` (expressions, in the order they come true).
export function timedStagesScript(start, stages) {
  return `
    const done = arguments[arguments.length - 1];
    const t0 = performance.now();
    const checks = [${stages.map((stage) => `() => (${stage})`).join(", ")}];
    const times = [];
    ${start}
    const tick = () => {
      const before = times.length;
      while (times.length < checks.length && checks[times.length]()) times.push(null);
      if (times.length > before) {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          const now = Math.round(performance.now() - t0);
          for (let i = before; i < times.length; i++) times[i] = now;
          if (!times.includes(null) && times.length === checks.length) done(times);
        };
        channel.port2.postMessage(null);
      }
      if (times.length < checks.length) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);`;
}

// Like `timedScript`, for a key that WebDriver presses on `element` as a person would (a
// synthetic event in the page is not the same: Enter in a form's field submits it only when it
// is pressed): the milliseconds from the page receiving the key to the frame that first shows
// `ready`.
export async function timedKey(driver, element, key, ready) {
  await driver.executeScript(`
    const at = (window.__benchKey = { start: 0, drawn: 0 });
    window.addEventListener("keydown", () => (at.start = performance.now()), { capture: true, once: true });
    const tick = () => {
      if (!at.start || !(${ready})) return requestAnimationFrame(tick);
      const channel = new MessageChannel();
      channel.port1.onmessage = () => (at.drawn = performance.now());
      channel.port2.postMessage(null);
    };
    requestAnimationFrame(tick);`);
  await element.sendKeys(key);
  await driver.wait(() => driver.executeScript("return window.__benchKey.drawn > 0;"), 60000);
  return driver.executeScript(
    "const at = window.__benchKey; return Math.round(at.drawn - at.start);",
  );
}

// Notes in the page when the largest reply read since the call was decoded (the bridge parses
// every reply with JSON.parse, looked up at each call): how long after the start of a measured
// step the rows of a register were there. `arrival(driver)` reads it back, relative to the
// start of the step's script, which must set `window.__benchStart = performance.now()`.
export async function watchArrivals(driver) {
  await driver.executeScript(`
    if (window.__benchArrival) return;
    const parse = JSON.parse;
    window.__benchArrival = { size: 0, at: 0 };
    JSON.parse = function (text, reviver) {
      const value = parse.call(JSON, text, reviver);
      const a = window.__benchArrival;
      if (typeof text === "string" && text.length > a.size) {
        a.size = text.length;
        a.at = performance.now();
      }
      return value;
    };`);
}

export function resetArrival() {
  return "window.__benchArrival.size = 0; window.__benchArrival.at = 0; window.__benchStart = performance.now();";
}

export async function arrival(driver) {
  return driver.executeScript(
    "const a = window.__benchArrival; return a.size ? [Math.round(a.at - window.__benchStart), a.size] : null;",
  );
}

// The resident memory of the program's web process (the WebKitWebProcess child of `pid`), in
// MiB, from /proc; null where there is none.
export function webProcessMemory(pid) {
  const web = webProcessId(pid);
  if (web === null) return null;
  const status = fs.readFileSync(`/proc/${web}/status`, "utf8");
  const kib = Number(/^VmRSS:\s+(\d+)/m.exec(status)?.[1]);
  return Number.isFinite(kib) ? Math.round(kib / 1024) : null;
}

// One line of a benchmark's table: what was measured, the figure and its aim.
export function figure(what, value, aim, unit = "ms") {
  const shown = value === null || value === undefined ? "—" : `${value} ${unit}`;
  return `${what}: ${shown} (aim ${aim})`;
}

export function loadLine() {
  return `load average ${os
    .loadavg()
    .map((l) => l.toFixed(1))
    .join(" ")}`;
}
