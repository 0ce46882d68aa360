// The benchmarks' 100,000-row ledger for the screen measurements: the one `make bench` made,
// else one generated once into the build tree (the same seed gives the same ledger).
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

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
