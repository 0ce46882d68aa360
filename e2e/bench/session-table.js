// Gathers the `session-figures` lines that session-speed.js printed in several launches and
// prints each figure's median and range beside its aim, one column per group of launches:
//
//   node e2e/bench/session-table.js before run-1.log run-2.log … after run-6.log …
//
// An argument that is not a file names the group of the files after it.
import fs from "node:fs";

import { FIGURES } from "../support/session-figures.js";

const groups = [];
for (const arg of process.argv.slice(2)) {
  if (!fs.existsSync(arg)) {
    groups.push({ name: arg, runs: [] });
    continue;
  }
  if (groups.length === 0) groups.push({ name: "figures", runs: [] });
  const line = fs
    .readFileSync(arg, "utf8")
    .split("\n")
    .find((l) => l.includes("session-figures {"));
  if (line) groups.at(-1).runs.push(JSON.parse(line.slice(line.indexOf("{"))));
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) / 2)];
};
const cell = (runs, key) => {
  const values = runs.map((r) => r[key]).filter((v) => typeof v === "number");
  if (values.length === 0) return "—";
  const low = Math.min(...values);
  const high = Math.max(...values);
  return `${median(values)} (${low === high ? low : `${low}–${high}`})`;
};

const head = [
  "figure",
  ...groups.map((g) => `${g.name}, ${g.runs.length} launches`),
  "aim",
  "floor",
];
const rows = FIGURES.map(([key, what, aim, floor, unit = "ms"]) => [
  what,
  ...groups.map((g) => cell(g.runs, key)),
  `≤ ${aim} ${unit}`,
  floor ? groups.map((g) => cell(g.runs, floor)).join(" / ") : "—",
]);
console.log(`| ${head.join(" | ")} |`);
console.log(`|${head.map(() => " --- ").join("|")}|`);
for (const row of rows) console.log(`| ${row.join(" | ")} |`);
for (const g of groups) console.log(`${g.name}: ${g.runs.map((r) => r.load).join("; ")}`);
