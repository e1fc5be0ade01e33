#!/usr/bin/env bash
# Reading workbooks as a user pays for it: whole processes, start-up and page faults included.
# Our reader (xlsdump --stats: read, then print the counts only) against python3-xlrd opening
# the same file, run in turn, with the median wall time and the median peak memory
# (/usr/bin/time -f %M) of each, in an optimised build (build-bench/, or the folder named by
# PQRSW_BENCH_BUILD). The inputs are made now, by three producers that lay out the same
# workbook differently: our writer (bench_xls_rw), python3-xlwt (strings filled across
# CONTINUE records, a ROW record per row) and LibreOffice re-saving the xlwt files as Excel 97
# (a COLINFO over every column, a workbook stream in several sector runs).
#
#   1200 sheets      ours: 1200 chip records of 120 cells; xlwt and LibreOffice: 1200 sheets
#                    of 40 rows x 3 cells (a text, a number, a hex text)
#   16 MiB project   16250 cells of 2048 hex characters from row 301, one sheet
#   empty workbook   one empty sheet (xlwt): start-up only
# Our writer's files come in a second size too (300 sheets, a 64 MiB project), so that growth
# faster than the size shows.
#
# Before timing, the counts of sheets, cells and shared strings of both readers must agree.
# PQRSW_BENCH_RUNS sets the runs of each reader per input (default 5). PQRSW_BENCH_MAKE_ONLY=DIR
# makes the inputs into DIR and times nothing (bench/read_paired.py reads them).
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
work = sys.argv[1]
sys.path.insert(0, "bench")
from xlwt_inputs import sheets_1200
rnd = sheets_1200(work + "/xlwt-sheets-1200.xls")
book = xlwt.Workbook(encoding="utf-8")
sheet = book.add_sheet("Sheet1")
sheet.write(0, 0, "STM32F407VG")
for i in range(16250):
    sheet.write(301 + i, 1, "%02048X" % rnd.getrandbits(8192))
book.save(work + "/xlwt-flash-16m.xls")
book = xlwt.Workbook(encoding="utf-8")
book.add_sheet("Sheet1")
book.save(work + "/empty.xls")
PY
# LibreOffice re-saves both xlwt files in one call.
mkdir "$work/lo"
soffice -env:UserInstallation="file://$work/lo-profile" --headless --norestore \
    --convert-to 'xls:MS Excel 97' --outdir "$work/lo" \
    "$work/xlwt-sheets-1200.xls" "$work/xlwt-flash-16m.xls" >/dev/null 2>&1
mv "$work/lo/xlwt-sheets-1200.xls" "$work/lo-sheets-1200.xls"
mv "$work/lo/xlwt-flash-16m.xls" "$work/lo-flash-16m.xls"
if [ -n "${PQRSW_BENCH_MAKE_ONLY:-}" ]; then
  mkdir -p "$PQRSW_BENCH_MAKE_ONLY"
  mv "$work"/*.kfl "$work"/*.qzpro328 "$work"/*.xls "$PQRSW_BENCH_MAKE_ONLY/"
  exit 0
fi

/usr/bin/python3 - "$work" "./$build/tools/xlsdump/xlsdump" "$runs" <<'PY'
import os, statistics, subprocess, sys, time

work, xlsdump, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
inputs = [  # (label, file, size measure, its unit)
    ("1200 sheets (ours)", "chipdb-1200.kfl", 1200, "sheets"),
    ("1200 sheets (xlwt)", "xlwt-sheets-1200.xls", 1200, "sheets"),
    ("1200 sheets (LibreOffice)", "lo-sheets-1200.xls", 1200, "sheets"),
    ("16 MiB project (ours)", "flash-16m.qzpro328", 16250, "rows"),
    ("16 MiB project (xlwt)", "xlwt-flash-16m.xls", 16250, "rows"),
    ("16 MiB project (LibreOffice)", "lo-flash-16m.xls", 16250, "rows"),
    ("empty workbook (xlwt)", "empty.xls", 1, "sheets"),
    ("300 sheets (ours)", "chipdb-300.kfl", 300, "sheets"),
    ("64 MiB project (ours)", "flash-64m.qzpro328", 65000, "rows"),
]
GROWTH = [(7, 0), (3, 8)]  # (smaller, larger) positions in inputs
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
    paired = statistics.median(x / o for o, x in zip(ot, xt))
    rows.append((label, size, unit, os.path.getsize(path), statistics.median(ot),
                 statistics.median(om), statistics.median(xt), statistics.median(xm), a, paired))

with open("/proc/loadavg") as f:
    load = " ".join(f.read().split()[:3])
print("median of %d runs each, whole processes, run in turn; load average at the end %s on %d cores"
      % (runs, load, os.cpu_count()))
print("| input | file | ours | xlrd | time: xlrd / ours (median of the pairs) | memory: ours / xlrd |")
print("|---|---|---|---|---|---|")
for label, size, unit, fsize, t, m, xt, xm, c, paired in rows:
    print("| %s | %.1f MB | %.0f ms, %.0f MB | %.0f ms, %.0f MB | %.2f | %.2f |"
          % (label, fsize / 1e6, t, m, xt, xm, paired, m / xm))
print()
print("goals: on the 1200-sheet and 16 MiB inputs of every producer, xlrd / ours at least 6 at")
print("memory / xlrd at most 1; the empty workbook under 12 ms. Missed:")
missed = ["  %s: %.2fx, memory %.2f" % (r[0], r[9], r[5] / r[7]) for r in rows[:6]
          if r[9] < 6 or r[5] > r[7]]
if rows[6][4] >= 12:
    missed.append("  %s: %.1f ms" % (rows[6][0], rows[6][4]))
print("\n".join(missed) if missed else "  none")
print()
print("growth from the smaller to the larger size of each input (1.00 = linear in the size):")
for small, large in ((rows[a], rows[b]) for a, b in GROWTH):
    k = large[1] / small[1]
    print("  %s -> %s: %.2fx the %s, ours %.2f (memory %.2f), xlrd %.2f (memory %.2f)"
          % (small[0], large[0], k, large[2], large[4] / small[4] / k, large[5] / small[5] / k,
             large[6] / small[6] / k, large[7] / small[7] / k))
for r in rows:
    print("  counts of %s: %s" % (r[0], ", ".join(r[8])))
PY
