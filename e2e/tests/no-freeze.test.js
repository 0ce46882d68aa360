// The window goes on drawing while the core works on a long command, as seen on the X screen
// (support/frames.js), not only in the page: the page changes its document at once after a
// click, but a window whose main thread runs the command shows none of it until the core is
// done. Nothing here depends on speed: what is asserted is the order of what reached the screen
// and what it showed, and every wait only bounds a hang.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { csvImport, sampleBudget } from "../support/freeze-scenarios.js";

// The Debug build with AddressSanitizer on two busy cores takes minutes where a release build
// takes a second or two.
const TIMEOUT = 900000;
const ROWS = 20000;
// Frames on screen with the busy state while the command ran: a window that goes on drawing
// shows one per refresh of the screen, dozens even on a fast machine; one whose main thread runs
// the command shows the frame it held back, drawn once the command is done, and perhaps one more.
const WORKING_FRAMES = 5;

const ms = (value) => (value === null ? "never" : `${Math.round(value)} ms`);

function summary(m) {
  return (
    `busy on screen at ${ms(m.busyMs)}, the result at ${ms(m.resultMs)}, ${m.frames} frames ` +
    `(${m.framesWhileWorking} busy while the core worked), longest gap ${ms(m.longestGapMs)}; ` +
    `in the page: busy at ${ms(m.page.busyMs)}, the reply at ${ms(m.page.replyMs)}`
  );
}

const cases = [
  ["the sample budget created from the budget list", () => sampleBudget({ timeout: TIMEOUT })],
  [
    `a ${ROWS.toLocaleString("en-US")}-row bank file imported through the CSV dialog`,
    () => csvImport({ rows: ROWS, timeout: TIMEOUT }),
  ],
];

describe("the window draws while the core works", () => {
  for (const [name, run] of cases) {
    test(name, async () => {
      const m = await run();
      console.log(`${name}: ${summary(m)}`);
      assert.ok(
        m.busyBeforeResult,
        `the busy state reached the screen before the result: ${summary(m)}`,
      );
      assert.ok(
        m.framesWhileWorking >= WORKING_FRAMES,
        `the screen kept changing while the core worked: ${summary(m)}`,
      );
      assert.deepEqual(m.figures, m.expected, "the figures of the first frame with the message");
    });
  }
});
