// The benchmarks' 100,000-row ledger for the screen measurements: the one `make bench` made,
// else one generated once into the build tree (the same seed gives the same ledger).
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { invokeOk, launch, tempDir } from "./app.js";
import { screen } from "./screen.js";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");

export function benchmarkLedger() {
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
