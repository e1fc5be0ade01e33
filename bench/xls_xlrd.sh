#!/usr/bin/env bash
# Times python3-xlrd opening the chip database (300 sheets of 120 text cells) and the project
# with 4 MiB of FLASH (4096 cells of 2048 hex characters) that bench_xls_rw makes, in the same
# run as the component's own reading and writing of those files, in an optimised build
# (build-bench/, or the folder named by PQRSW_BENCH_BUILD). Prints how many times faster the
# component reads than xlrd, and how writing the project compares with copying its bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${PQRSW_BENCH_BUILD:-build-bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPQRSW_TESTS=OFF -DPQRSW_BENCH=ON >/dev/null
cmake --build "$build" --target bench_xls_rw -j "${PQRSW_JOBS:-4}" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
QT_QPA_PLATFORM=offscreen "./$build/bench/bench_xls_rw" --make-files "$work"
/usr/bin/python3 - "$work" >"$work/xlrd.json" <<'PY'
import json, sys, time
import xlrd
out = {}
for name in ("chipdb.kfl", "flash.qzpro328"):
    best = None
    for _ in range(3):
        t = time.perf_counter()
        book = xlrd.open_workbook(sys.argv[1] + "/" + name)
        book.release_resources()
        dt = (time.perf_counter() - t) * 1000.0
        best = dt if best is None else min(best, dt)
    out[name] = best
json.dump(out, sys.stdout)
PY
QT_QPA_PLATFORM=offscreen "./$build/bench/bench_xls_rw" --benchmark_out="$work/ours.json" \
    --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$work/ours.json" "$work/xlrd.json" <<'PY'
import json, sys
runs = {b["name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
xlrd = json.load(open(sys.argv[2]))
for kind, ours, peer in (("chip database (a)", "BM_ReadChipDatabase", "chipdb.kfl"),
                         ("FLASH project (b)", "BM_ReadFlashProject", "flash.qzpro328")):
    print(f"read {kind}: component {runs[ours]:.1f} ms, xlrd {xlrd[peer]:.1f} ms, "
          f"{xlrd[peer] / runs[ours]:.1f}x faster (goal 10x)")
for kind, ours, copy in (("chip database (a)", "BM_WriteChipDatabase", "BM_CopyFileBytes/0"),
                         ("FLASH project (b)", "BM_WriteFlashProject", "BM_CopyFileBytes/1")):
    print(f"write {kind}: component {runs[ours]:.1f} ms, copying the file's bytes "
          f"{runs[copy]:.1f} ms, {runs[ours] / runs[copy]:.2f}x of the copy")
PY
