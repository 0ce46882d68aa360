#!/usr/bin/env bash
# `make bench`: builds the release tree, generates the three ledgers into bench/data/ when they
# are missing, runs the benchmarks on each and prints one table (bench/report.py).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${RELEASE_BUILD:-$root/build-release}"
data="$root/bench/data"
jobs="${JOBS:-$(nproc)}"
seed="${QM_BENCH_SEED:-1}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQM_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target qm_bench_generate qm_bench

mkdir -p "$data"
results=()
for rows in 25000 50000 100000; do
    ledger="$data/ledger-$rows.sqlite"
    if [ ! -f "$ledger" ]; then
        echo "bench: generating $rows rows"
        "$build/bench/qm_bench_generate" --rows "$rows" --seed "$seed" --out "$ledger"
    fi
    out="$data/results-$rows.json"
    echo "bench: running on $rows rows"
    "$build/bench/qm_bench" --ledger="$ledger" --benchmark_format=json --benchmark_out="$out" \
        "$@" >/dev/null 2>"$data/results-$rows.log" || { cat "$data/results-$rows.log" >&2; exit 1; }
    results+=("$rows=$out")
done
python3 "$root/bench/report.py" "${results[@]}"
