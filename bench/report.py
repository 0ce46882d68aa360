#!/usr/bin/env python3
"""Prints the benchmark table from Google Benchmark JSON files.

Arguments: ROWS=results.json for each ledger size. The largest size gives the main columns
(median, floor, ratio); the others add their medians and the growth from each of them. The peak memory of
each run is read from the log beside its JSON file.
"""
import json
import os
import re
import sys


def load(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    medians, errors, replies = {}, {}, {}
    for run in runs:
        name = run.get("run_name", run["name"]).split("/")[0]
        if run.get("error_occurred"):
            errors[name] = run.get("error_message", "error")
        elif "median_ms" in run:
            medians[name] = run["median_ms"]
            if "reply_bytes" in run:
                replies[name] = int(run["reply_bytes"])
    peak = None
    log = os.path.splitext(path)[0] + ".log"
    if os.path.exists(log):
        match = re.search(r"peak resident memory (\d+) KiB", open(log).read())
        if match:
            peak = int(match.group(1))
    order = []
    for run in runs:
        name = run.get("run_name", run["name"]).split("/")[0]
        if not name.endswith("_floor") and name not in order:
            order.append(name)
    return medians, errors, peak, order, replies


def fmt(value):
    if value is None:
        return "-"
    return f"{value:.2f}" if value < 100 else f"{value:.0f}"


def main(args):
    sizes = []
    for arg in args:
        rows, path = arg.split("=", 1)
        sizes.append((int(rows), load(path)))
    sizes.sort()
    largest_rows, (medians, errors, _, order, replies) = sizes[-1]
    smaller = sizes[:-1]
    header = ["benchmark", "median ms", "floor ms", "ratio"]
    # The bytes the page receives from the command (on the largest ledger), where it replies.
    if replies:
        header.append("reply bytes")
    header += [f"median @{rows // 1000}k" for rows, _ in smaller]
    # Growth against each smaller ledger, the largest of them first.
    growth = list(reversed(smaller))
    header += [f"x{largest_rows / rows:g} rows" for rows, _ in growth]
    table = []
    for name in order:
        if name in errors:
            table.append([name, errors[name]] + [""] * (len(header) - 2))
            continue
        median = medians.get(name)
        floor = medians.get(name + "_floor")
        ratio = median / floor if median is not None and floor else None
        row = [name, fmt(median), fmt(floor), f"{ratio:.1f}" if ratio else "-"]
        if replies:
            row.append(f"{replies[name]:,}" if name in replies else "-")
        for _, (m, _, _, _, _) in smaller:
            row.append(fmt(m.get(name)))
        for _, (m, _, _, _, _) in growth:
            previous = m.get(name)
            row.append(f"{median / previous:.2f}" if median and previous else "-")
        table.append(row)
    widths = [max(len(str(r[i])) for r in table + [header]) for i in range(len(header))]
    line = lambda r: "  ".join(str(c).ljust(w) if i == 0 else str(c).rjust(w)
                               for i, (c, w) in enumerate(zip(r, widths)))
    print(f"Quillmarsh benchmarks ({largest_rows} rows; medians in milliseconds)")
    print(line(header))
    print("  ".join("-" * w for w in widths))
    for row in table:
        print(line(row))
    peaks = ", ".join(f"{rows // 1000}k: {peak / 1024:.0f} MiB" for rows, (_, _, peak, _, _) in sizes
                      if peak)
    if peaks:
        print(f"peak memory per run: {peaks}")


if __name__ == "__main__":
    main(sys.argv[1:])
