#!/usr/bin/env bash
# CI smoke run: generates a 5,000-row ledger into a scratch folder and runs every benchmark
# once. Nothing about the timings is judged; a failing or crashing benchmark fails the run.
set -euo pipefail
generate=$1
bench=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
"$generate" --rows 5000 --seed 1 --out "$work/ledger-5000.sqlite"
"$bench" --ledger="$work/ledger-5000.sqlite" --smoke --benchmark_format=json \
    --benchmark_out="$work/smoke.json" >/dev/null
python3 - "$work/smoke.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
failed = [r["name"] + ": " + r.get("error_message", "") for r in runs
          if r.get("error_occurred") and "not available" not in r.get("error_message", "")]
skipped = [r["name"] for r in runs if "not available" in r.get("error_message", "")]
print(f"bench_smoke: {len(runs)} benchmarks, {len(skipped)} skipped (command not available)")
for line in failed:
    print("failed:", line)
sys.exit(1 if failed else 0)
PY
