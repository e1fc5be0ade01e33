#!/usr/bin/env bash
# Reading large workbooks as a user pays for it: whole processes, start-up and page faults
# included. Our reader (xlsdump --stats: read, then print the counts only) against python3-xlrd
# opening the same file, run in turn, with the median wall time and the median peak memory
# (/usr/bin/time -f %M) of each, in an optimised build (build-bench/, or the folder named by
# PQRSW_BENCH_BUILD). Every input comes in two sizes, so that growth faster than the size shows.
#
#   chip database    300 and 1200 sheets of 120 cells, written by our writer (bench_xls_rw)
#   sheets           300 and 1200 sheets of 60 rows x 6 columns (numbers and texts), by xlwt
#   FLASH project    16 MiB and 64 MiB of FLASH as 16250 and 65000 cells of 2048 hex
#                    characters, written by our writer
#
# Before timing, the counts of sheets, cells and shared strings of both readers must agree.
# PQRSW_BENCH_RUNS sets the runs of each reader per input (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${PQRSW_BENCH_BUILD:-build-bench}"
runs="${PQRSW_BENCH_RUNS:-5}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPQRSW_TESTS=OFF -DPQRSW_BENCH=ON >/dev/null
cmake --build "$build" --target xlsdump bench_xls_rw -j "${PQRSW_JOBS:-4}" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make="./$build/bench/bench_xls_rw"
QT_QPA_PLATFORM=offscreen "$make" --make chipdb 300 "$work/chipdb-300.kfl"
QT_QPA_PLATFORM=offscreen "$make" --make chipdb 1200 "$work/chipdb-1200.kfl"
QT_QPA_PLATFORM=offscreen "$make" --make flash 16250 "$work/flash-16m.qzpro328"
QT_QPA_PLATFORM=offscreen "$make" --make flash 65000 "$work/flash-64m.qzpro328"
/usr/bin/python3 - "$work" <<'PY'
import random, sys, xlwt
rnd = random.Random(1200)
for count in (300, 1200):
    book = xlwt.Workbook(encoding="utf-8")
    for i in range(count):
        sheet = book.add_sheet("S%04d" % i)
        for row in range(60):
            sheet.write(row, 0, "参数%d" % row)
            sheet.write(row, 1, rnd.randrange(0, 1 << 20))
            sheet.write(row, 2, rnd.random() * 1000.0)
            sheet.write(row, 3, "%08X" % rnd.getrandbits(32))
            sheet.write(row, 4, row * 4096)
            sheet.write(row, 5, "有效" if row % 2 else "无效")
    book.save("%s/sheets-%d.xls" % (sys.argv[1], count))
PY

/usr/bin/python3 - "$work" "./$build/tools/xlsdump/xlsdump" "$runs" <<'PY'
import os, statistics, subprocess, sys, time

work, xlsdump, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
inputs = [  # (label, file, size measure, its unit)
    ("chip database, 300 sheets", "chipdb-300.kfl", 300, "sheets"),
    ("chip database, 1200 sheets", "chipdb-1200.kfl", 1200, "sheets"),
    ("300 generated sheets", "sheets-300.xls", 300, "sheets"),
    ("1200 generated sheets", "sheets-1200.xls", 1200, "sheets"),
    ("project, 16 MiB of FLASH", "flash-16m.qzpro328", 16250, "rows"),
    ("project, 64 MiB of FLASH", "flash-64m.qzpro328", 65000, "rows"),
]
XLRD_OPEN = "import sys, xlrd; xlrd.open_workbook(sys.argv[1])"
XLRD_COUNT = """
import os, sys, xlrd
b = xlrd.open_workbook(sys.argv[1], on_demand=True, logfile=open(os.devnull, "w"))
strings = len(b._sharedstrings or [])
cells = sum(1 for s in b.sheets() for r in range(s.nrows) for c in range(s.row_len(r))
            if s.cell_type(r, c) not in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK))
print("sheets %d" % b.nsheets)
print("cells %d" % cells)
print("strings %d" % strings)
"""

def ours(path):
    return [xlsdump, "--stats", path]

def xlrd(path, script=XLRD_OPEN):
    return ["/usr/bin/python3", "-c", script, path]

def counts(cmd):
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return [l for l in out.splitlines() if not l.startswith("blanks ")]

def timed(cmd):
    """Wall milliseconds and peak memory (MiB) of one whole process."""
    mem = os.path.join(work, "peak")
    t = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", mem] + cmd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ms = (time.perf_counter() - t) * 1000.0
    with open(mem) as f:
        return ms, int(f.read().split()[-1]) / 1024.0

rows = []
for label, name, size, unit in inputs:
    path = os.path.join(work, name)
    a, b = counts(ours(path)), counts(xlrd(path, XLRD_COUNT))
    if a != b:
        sys.exit("%s: the readers disagree: ours %s, xlrd %s" % (name, a, b))
    timed(ours(path)), timed(xlrd(path))  # warm the file cache
    ot, om, xt, xm = [], [], [], []
    for _ in range(runs):
        t, m = timed(ours(path)); ot.append(t); om.append(m)
        t, m = timed(xlrd(path)); xt.append(t); xm.append(m)
    rows.append((label, size, unit, os.path.getsize(path), statistics.median(ot),
                 statistics.median(om), statistics.median(xt), statistics.median(xm), a))

with open("/proc/loadavg") as f:
    load = " ".join(f.read().split()[:3])
print("median of %d runs each, whole processes, run in turn; load average at the end %s on %d cores"
      % (runs, load, os.cpu_count()))
print("| input | file | ours | xlrd | time: xlrd / ours | memory: ours / xlrd |")
print("|---|---|---|---|---|---|")
for label, size, unit, fsize, t, m, xt, xm, c in rows:
    print("| %s | %.1f MB | %.0f ms, %.0f MB | %.0f ms, %.0f MB | %.2f | %.2f |"
          % (label, fsize / 1e6, t, m, xt, xm, xt / t, m / xm))
print()
print("growth from the smaller to the larger size of each input (1.00 = linear in the size):")
for small, large in zip(rows[0::2], rows[1::2]):
    k = large[1] / small[1]
    print("  %s -> %s: %.2fx the %s, ours %.2f (memory %.2f), xlrd %.2f (memory %.2f)"
          % (small[0], large[0], k, large[2], large[4] / small[4] / k, large[5] / small[5] / k,
             large[6] / small[6] / k, large[7] / small[7] / k))
for label, size, unit, fsize, t, m, xt, xm, c in rows:
    print("  counts of %s: %s" % (label, ", ".join(c)))
PY
