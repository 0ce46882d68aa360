// Which of the page's frames reached the X screen, and when. While the window's main thread is
// busy the page still changes its document after a click and draws a frame of it, but no frame
// reaches the screen until that thread is free again; so what the person saw is read from the X
// server itself.
//
// A marker injected into the page (not shipped in the program), 8 x 8 pixels in the top left
// corner above everything, takes a new colour at every animation frame: the colour encodes a
// frame counter, and the page notes per counter its own time and the state the check cares about
// (the busy text, the success message, the figures shown). The frame probe
// (tools/frame_probe, built as tools/qm_frame_probe beside the program) reads the marker's pixel
// on the X screen and prints each change of colour with its time; so each counter read there is
// one frame of the page that reached the screen, with the time it did.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { DEADLINE, binary, waitFor } from "./app.js";

export const probePath =
  process.env.QM_FRAME_PROBE ?? path.join(path.dirname(binary), "tools", "qm_frame_probe");

// The marker's colour before it counts, looked for on the whole screen to learn where the page's
// top left corner is: the window's rect leaves out where GTK puts the web view inside it (a
// header bar, the shadow of client-side decorations), and without a window manager nothing
// else says where the window is. No counter decodes to it.
const FIND_COLOUR = "ff00fe";
const MARKER_SIZE = 8;
// Half a millisecond between reads: far finer than a frame (16.7 ms), and the probe then takes
// a few percent of a core instead of the whole of one (with the X server's share of its
// requests) from the program it watches.
const PROBE_PAUSE_US = 500;
// Frames on screen before the click, from which the two clocks are matched.
const FRAMES_BEFORE_CLICK = 30;

// A counter of 16 bits in red and green (18 minutes of frames at 60 a second, longer than any
// watch lasts); blue is a check, so that another colour (the marker before it counts, a pixel
// read while something else lay there) is never taken for a frame.
const CHECK = 0xa5;

function decode(hex) {
  const value = Number.parseInt(hex, 16);
  const [r, g, b] = [(value >> 16) & 255, (value >> 8) & 255, value & 255];
  return b === (r ^ g ^ CHECK) ? (r << 8) | g : null;
}

// Runs in the page. `state(page)` (run at every frame, with the lookups of `page`) answers
// {busy, success, figures}, figures being a list of texts and flags; `outcome`
// (run on every value the page parses from JSON) is true for the reply of the command under
// test, whose arrival the log notes: the bridge parses every reply with the page's JSON.parse.
const install = (state, outcome) => `
const [findColour, size, check] = arguments;
if (window.__qmFrames) window.__qmFrames.stop();
// Lookups the states share.
const page = {
  button: (text) =>
    Array.from(document.querySelectorAll("button")).some((b) => b.textContent.trim() === text),
  toast: (text) =>
    Array.from(document.querySelectorAll("[data-sonner-toast]")).some((t) =>
      t.textContent.includes(text)),
  // The balance beside an account in the sidebar.
  sidebarBalance: (name) => {
    for (const b of document.querySelectorAll('aside[aria-label="Sidebar"] li > button')) {
      const spans = b.querySelectorAll(":scope > span");
      if (spans.length >= 2 && spans[0].textContent === name) return spans[spans.length - 1].textContent;
    }
    return null;
  },
};
const state = (${state});
const outcome = (${outcome});
const marker = document.createElement("div");
marker.setAttribute("aria-hidden", "true");
marker.style.cssText = "position:fixed;left:0;top:0;width:" + size + "px;height:" + size +
  "px;z-index:2147483647;pointer-events:none;contain:strict;background:#" + findColour;
document.documentElement.appendChild(marker);
const parse = JSON.parse;
const log = [];
let counter = 0;
let running = false;
let clickAt = null;
let outcomeAt = null;
let armed = false;
const onClick = () => {
  if (armed && clickAt === null) clickAt = performance.now();
};
window.addEventListener("click", onClick, true);
JSON.parse = function (text, reviver) {
  const value = parse.call(this, text, reviver);
  if (clickAt !== null && outcomeAt === null) {
    try {
      if (outcome(value)) outcomeAt = performance.now();
    } catch {}
  }
  return value;
};
// The colour set in a frame's callback is drawn in that frame, with the document as the
// callback reads it.
const tick = () => {
  if (!running) return;
  counter += 1;
  const r = (counter >> 8) & 255;
  const g = counter & 255;
  marker.style.background = "rgb(" + r + "," + g + "," + (r ^ g ^ check) + ")";
  const seen = state(page);
  log.push([counter, performance.now(), outcomeAt === null ? 0 : 1, seen.busy ? 1 : 0,
            seen.success ? 1 : 0, seen.figures]);
  requestAnimationFrame(tick);
};
window.__qmFrames = {
  start() {
    running = true;
    requestAnimationFrame(tick);
  },
  arm() {
    armed = true;
  },
  since(from) {
    return log.slice(from);
  },
  times() {
    return { clickAt, outcomeAt };
  },
  stop() {
    running = false;
    marker.remove();
    window.removeEventListener("click", onClick, true);
    JSON.parse = parse;
    delete window.__qmFrames;
  },
};
`;

function startProbe(x, y) {
  const child = spawn(probePath, ["--pause-us", String(PROBE_PAUSE_US), String(x), String(y)], {
    stdio: ["pipe", "pipe", "pipe"],
    env: {
      ...process.env,
      ASAN_OPTIONS: [process.env.ASAN_OPTIONS, "detect_leaks=0"].filter(Boolean).join(":"),
    },
  });
  // Each counter once, at the first read that showed it: {counter, t} in the probe's ms.
  const shown = [];
  let pending = "";
  let errors = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => {
    pending += chunk;
    const lines = pending.split("\n");
    pending = lines.pop();
    for (const line of lines) {
      const [us, colour] = line.split(" ");
      const counter = decode(colour);
      if (counter !== null && (shown.length === 0 || counter > shown.at(-1).counter)) {
        shown.push({ counter, t: Number(us) / 1000 });
      }
    }
  });
  child.stderr.on("data", (chunk) => (errors += chunk));
  const exited = new Promise((resolve) => child.once("exit", (code) => resolve(code)));
  let ended = false;
  exited.then(() => (ended = true));
  return {
    shown,
    check() {
      if (ended) throw new Error(`the frame probe ended early: ${errors}`);
    },
    async stop() {
      child.stdin.end();
      const code = await exited;
      assert.equal(code, 0, `the frame probe: ${errors}`);
    },
  };
}

function findMarker() {
  return new Promise((resolve, reject) => {
    const child = spawn(probePath, ["--find", FIND_COLOUR], {
      stdio: ["ignore", "pipe", "pipe"],
      env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" },
    });
    let out = "";
    child.stdout.on("data", (chunk) => (out += chunk));
    child.stderr.on("data", (chunk) => (out += chunk));
    child.once("error", reject);
    child.once("exit", (code) => {
      if (code === 1) return resolve(null);
      if (code !== 0) return reject(new Error(`qm_frame_probe --find: ${out}`));
      const [x, y, w, h] = out.trim().split(" ").map(Number);
      resolve({ x, y, w, h });
    });
  });
}

// Installs the marker and the probe and waits until frames reach the screen. `state` and
// `outcome` are functions run in the page (see `install`; their source is sent, so they may use
// nothing from here). Returns the watch: `click(element)` clicks, noting the moment in the
// page; `untilShown(what, predicate)` waits until a frame whose page state passes reached the
// screen; `finish()` stops and returns the measurement (`measure`); `abandon()` stops without
// one, after a failure.
export async function watchFrames(driver, { state, outcome, timeout = DEADLINE }) {
  if (!fs.existsSync(probePath)) {
    throw new Error(`no frame probe at ${probePath}: build the target qm_frame_probe`);
  }
  await driver.executeScript(install(state, outcome), FIND_COLOUR, MARKER_SIZE, CHECK);
  const box = await waitFor("the frame marker on the X screen", findMarker, { timeout });
  assert.deepEqual(
    [box.w, box.h],
    [MARKER_SIZE, MARKER_SIZE],
    `the marker's colour on screen is not one 8 x 8 square: ${JSON.stringify(box)}`,
  );
  const probe = startProbe(box.x + MARKER_SIZE / 2, box.y + MARKER_SIZE / 2);
  await driver.executeScript("window.__qmFrames.start()");
  const log = [];
  const readLog = async () => {
    log.push(
      ...(await driver.executeScript("return window.__qmFrames.since(arguments[0])", log.length)),
    );
  };
  try {
    await waitFor(
      "the marker's frames on the X screen",
      () => {
        probe.check();
        return probe.shown.length >= FRAMES_BEFORE_CLICK;
      },
      { timeout },
    );
  } catch (error) {
    await probe.stop().catch(() => {});
    throw error;
  }
  return {
    async click(element) {
      await driver.executeScript("window.__qmFrames.arm()");
      await element.click();
    },
    async untilShown(what, predicate, options = {}) {
      await waitFor(
        what,
        async () => {
          probe.check();
          await readLog();
          const byCounter = new Map(log.map((entry) => [entry[0], entry]));
          return probe.shown.some(({ counter }) => {
            const entry = byCounter.get(counter);
            return entry && predicate(pageState(entry));
          });
        },
        { timeout: options.timeout ?? timeout, interval: 200 },
      );
    },
    async finish() {
      await readLog();
      const times = await driver.executeScript(
        "const t = window.__qmFrames.times(); window.__qmFrames.stop(); return t;",
      );
      await probe.stop();
      return measure({ shown: probe.shown, log, ...times });
    },
    async abandon() {
      await probe.stop().catch(() => {});
    },
  };
}

// The longest time between two successive frames on screen (`at` ms from the click, the first
// from the click itself), the frames' counters (`from` null for the click), how far apart the
// page ran them (`pageMs`: when it is as long, the page itself drew nothing meanwhile) and
// whether the reply had reached the page by the first (`reply`).
function longestGap(frames) {
  let gap = { ms: 0, at: 0, from: null, to: null, pageMs: null, reply: false };
  let previous = null;
  for (const f of frames) {
    const at = previous ? previous.at : 0;
    if (f.at - at > gap.ms) {
      gap = {
        ms: f.at - at,
        at,
        from: previous ? previous.counter : null,
        to: f.counter,
        pageMs: previous ? f.t - previous.t : null,
        reply: previous ? previous.outcome : false,
      };
    }
    previous = f;
  }
  return gap;
}

function pageState([counter, t, outcome, busy, success, figures]) {
  return { counter, t, outcome: outcome === 1, busy: busy === 1, success: success === 1, figures };
}

// What reached the screen between the click and the first frame on screen that shows the success
// message, all times in ms from the click:
// - busyMs, resultMs: the first frame on screen that shows the busy state, the success message;
// - frames: the frames on screen after the click up to that result, and longestGapMs, the
//   longest time between two of them (from the click to the first one included; longestGap
//   says where it lay), longestGapWhileWorkingMs the same among those drawn before the
//   command's reply had reached the page;
// - framesWhileWorking: frames on screen showing the busy state before the command's reply had
//   reached the page (with the command on the window's main thread, only the frame the window
//   held back while the core worked, drawn once it is done, and perhaps one more);
// - figures: what the page showed in the result's frame;
// - page: when the page itself showed the busy state, received the reply and showed the result.
function measure({ shown, log, clickAt, outcomeAt }) {
  assert.notEqual(clickAt, null, "the click never reached the page");
  const states = new Map(log.map((entry) => [entry[0], pageState(entry)]));
  const frames = shown
    .filter(({ counter }) => states.has(counter))
    .map(({ counter, t }) => ({ ...states.get(counter), screenAt: t }));
  // The clocks are matched through the frames before the click: the screen shows a frame only
  // after the page has run its callback, so each frame's screen time minus its page time is the
  // offset between the clocks plus that frame's way to the screen, and the least of them, on an
  // idle window, is the offset plus the shortest such way (a few ms). Times from the click are
  // so at most that much short. (Passing the click through the marker would not do: the frame
  // carrying it is the one a frozen window holds back.)
  const before = frames.filter((f) => f.t < clickAt);
  assert.ok(before.length > 0, "no frame reached the screen before the click");
  const offset = Math.min(...before.map((f) => f.screenAt - f.t));
  const click = clickAt + offset;
  const after = frames
    .filter((f) => f.screenAt > click)
    .map((f) => ({ ...f, at: f.screenAt - click }));
  const result = after.find((f) => f.success);
  assert.ok(result, "no frame on screen showed the success message");
  const busy = after.find((f) => f.busy);
  const upToResult = after.filter((f) => f.at <= result.at);
  const gaps = longestGap(upToResult);
  const pageBusy = log.map(pageState).find((s) => s.t >= clickAt && s.busy);
  const pageSuccess = log.map(pageState).find((s) => s.t >= clickAt && s.success);
  return {
    busyMs: busy ? busy.at : null,
    resultMs: result.at,
    busyBeforeResult: !!busy && busy.at < result.at,
    frames: upToResult.length,
    longestGapMs: gaps.ms,
    longestGap: gaps,
    longestGapWhileWorkingMs: longestGap(upToResult.filter((f) => !f.outcome)).ms,
    framesWhileWorking: upToResult.filter((f) => f.busy && !f.outcome).length,
    figures: result.figures,
    page: {
      busyMs: pageBusy ? pageBusy.t - clickAt : null,
      replyMs: outcomeAt === null ? null : outcomeAt - clickAt,
      resultMs: pageSuccess ? pageSuccess.t - clickAt : null,
      frames: log.filter((entry) => entry[1] >= clickAt && entry[1] <= clickAt + result.at).length,
    },
  };
}
