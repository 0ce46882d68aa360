// Accessibility checks of what is on screen: axe-core, injected into the real window, judged
// against WCAG 2.1 A and AA.
import fs from "node:fs";
import { createRequire } from "node:module";

import { waitFor } from "./app.js";

const require = createRequire(import.meta.url);
const source = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

const RUN_SCRIPT = `
const [done] = arguments;
window.axe
  .run(document, {
    runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] },
    resultTypes: ["violations"],
  })
  .then(
    (result) =>
      done(
        result.violations.map((v) => ({
          id: v.id,
          impact: v.impact,
          help: v.help,
          nodes: v.nodes.map((n) => ({
            target: n.target.join(" "),
            html: n.html.slice(0, 160),
            summary: (n.failureSummary || "").split("\\n").slice(1, 3).join(" ").trim(),
          })),
        })),
      ),
    (error) => done({ error: String(error) }),
  );
`;

// Runs axe on the page as it is now and returns its violations; prints one line per screen and
// one per serious or critical finding, so a failing run names what to fix.
export async function audit(driver, screenName) {
  // Axe reads colours as they are drawn: an element fading in or out (a message arriving or
  // leaving, a dialog closing) stands between its own colours and the page's. The audit waits
  // until no animation or transition that ends is running.
  await waitFor(`the animations of ${screenName} to end`, () =>
    driver.executeScript(
      `return document.getAnimations().every((a) => a.playState !== "running" ||
         a.effect === null || a.effect.getComputedTiming().iterations === Infinity);`,
    ),
  );
  // Once per page load. The page's content policy forbids eval, so the library is handed over
  // as a script of its own; the automation's scripts are not bound by that policy.
  if (!(await driver.executeScript("return Boolean(window.axe)"))) {
    await driver.executeScript(`${source}\nreturn true;`);
  }
  const violations = await driver.executeAsyncScript(RUN_SCRIPT);
  if (violations.error) throw new Error(`axe on ${screenName}: ${violations.error}`);
  const count = (impact) =>
    violations.filter((v) => v.impact === impact).reduce((n, v) => n + v.nodes.length, 0);
  const blocking = violations.filter((v) => v.impact === "serious" || v.impact === "critical");
  const lines = [
    `axe ${screenName}: ${count("critical")} critical, ${count("serious")} serious, ` +
      `${count("moderate")} moderate, ${count("minor")} minor`,
  ];
  for (const v of blocking) {
    for (const n of v.nodes)
      lines.push(`  ${v.impact} ${v.id}: ${n.target} ${n.html} ${n.summary}`);
  }
  console.log(lines.join("\n"));
  return blocking;
}
