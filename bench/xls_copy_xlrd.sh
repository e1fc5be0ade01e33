#!/usr/bin/env bash
# Reading and copying a 6 MB workbook of 300,000 cells (bench_xls_copy) next to python3-xlrd
# opening the same file, in one run, in an optimised build (build-bench/, or the folder named by
# PQRSW_BENCH_BUILD). Prints the times and how many times faster the component reads.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${PQRSW_BENCH_BUILD:-build-bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPQRSW_TESTS=OFF -DPQRSW_BENCH=ON >/dev/null
cmake --build "$build" --target bench_xls_copy -j "${PQRSW_JOBS:-4}" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
QT_QPA_PLATFORM=offscreen "./$build/bench/bench_xls_copy" --make "$work/large.xls"
/usr/bin/python3 - "$work/large.xls" >"$work/xlrd.json" <<'PY'
import json, sys, time
import xlrd
best = None
for _ in range(3):
    t = time.perf_counter()
    book = xlrd.open_workbook(sys.argv[1])
    cells = sum(s.nrows * s.ncols for s in book.sheets())
    book.release_resources()
    dt = (time.perf_counter() - t) * 1000.0
    best = dt if best is None else min(best, dt)
json.dump({"ms": best, "cells": cells}, sys.stdout)
PY
QT_QPA_PLATFORM=offscreen "./$build/bench/bench_xls_copy" --file "$work/large.xls" \
    --benchmark_out="$work/ours.json" --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$work/ours.json" "$work/xlrd.json" "$work/large.xls" <<'PY'
import json, os, sys
runs = {b["name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
xlrd = json.load(open(sys.argv[2]))
size = os.path.getsize(sys.argv[3]) / 1e6
read, copy = runs["BM_ReadLargeWorkbook"], runs["BM_CopyLargeWorkbook"]
print(f"workbook: {size:.1f} MB, {xlrd['cells']} cells")
print(f"read: component {read:.1f} ms, xlrd {xlrd['ms']:.1f} ms, {xlrd['ms'] / read:.1f}x faster")
print(f"copy (read and write as Excel 97): component {copy:.1f} ms")
PY
