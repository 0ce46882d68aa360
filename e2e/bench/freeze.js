// Whether the window goes on drawing while the core works on a long command: the sample budget
// created from the budget list, and a 20,000-row bank file imported through the CSV dialog, each
// watched on the X screen (support/frames.js). A measurement, not a test: it prints its figures
// and fails only when a scenario cannot be run. Run by hand, from the repository's root, with
// the release build and its frame probe:
//
//   cmake --build build-release -j 4 --target quillmarsh qm_frame_probe
//   bash e2e/run.sh build-release/quillmarsh e2e/bench/freeze.js
//
// QM_FREEZE_ROWS sets the number of rows of the bank file.
import { csvImport, sampleBudget } from "../support/freeze-scenarios.js";

const ROWS = Number(process.env.QM_FREEZE_ROWS ?? 20000);
const TIMEOUT = 600000;
// The aims: the window is never still for longer than this while the core works, and shows the
// busy state within this after the click.
const AIM_GAP_MS = 100;
const AIM_BUSY_MS = 300;

const ms = (value) => (value === null ? "never" : `${Math.round(value)} ms`);

function where(gap) {
  const frames =
    gap.from === null
      ? `from the click to frame ${gap.to}`
      : `from ${ms(gap.at)} after the click, frames ${gap.from} to ${gap.to}, which the page ran ` +
        `${ms(gap.pageMs)} apart`;
  return `${frames}, ${gap.reply ? "after" : "before"} the reply reached the page`;
}

function report(name, m) {
  const lines = [
    `${name}`,
    `  longest gap between screen frames: ${ms(m.longestGapMs)} (aim ${AIM_GAP_MS} ms)` +
      (m.longestGapMs > AIM_GAP_MS ? "  OVER" : ""),
    `    ${where(m.longestGap)}; while the core worked: ${ms(m.longestGapWhileWorkingMs)}`,
    `  screen frames from the click to the result: ${m.frames}` +
      ` (${m.framesWhileWorking} showing the busy state before the reply reached the page)`,
    `  click to the busy state on screen: ${ms(m.busyMs)} (aim ${AIM_BUSY_MS} ms)` +
      (m.busyMs === null || m.busyMs > AIM_BUSY_MS ? "  OVER" : ""),
    `  click to the success message on screen: ${ms(m.resultMs)}`,
    `  message and figures agreed: ${m.agree ? "yes" : "no"}` +
      (m.agree
        ? ""
        : ` (shown ${JSON.stringify(m.figures)}, expected ${JSON.stringify(m.expected)})`),
    `  in the page: busy at ${ms(m.page.busyMs)}, the reply at ${ms(m.page.replyMs)},` +
      ` the message at ${ms(m.page.resultMs)}, ${m.page.frames} frames drawn`,
  ];
  console.log(lines.join("\n"));
}

report("Sample Budget", await sampleBudget({ timeout: TIMEOUT }));
report(
  `CSV import of ${new Intl.NumberFormat("en-US").format(ROWS)} rows`,
  await csvImport({ rows: ROWS, timeout: TIMEOUT }),
);
