#!/usr/bin/env bash
# Reading and writing .xlsx packages as a user pays for it: whole processes, start-up included,
# in an optimised build (build-bench/, or the folder named by PQRSW_BENCH_BUILD), run in turn
# with the Python peers doing the same work, with the median wall time of each, the median of
# the paired ratios and the median peak memory (/usr/bin/time -f %M).
#
# The workbook: 1,000,000 cells over 10 sheets (10000 rows x 10 columns, numbers and shared
# strings in turn), made now by three producers that lay it out differently: python3-xlsxwriter,
# LibreOffice re-saving the xlsxwriter package, and python3-openpyxl.
#
#   read    xlsdump --stats PACKAGE        openpyxl.load_workbook(read_only=True), every value
#                                          visited; memory against load_workbook() (normal mode)
#   write   bench_xls_rw --make cells 10   xlsxwriter (constant_memory) writing the same cells
#
# A write is timed as the process that builds the workbook and writes it less the same process
# that only builds it ("-" for the file): the difference of the two medians. The memory goal
# counts the workbook held apart: ours at most twice xlsxwriter's peak plus what building the
# workbook alone takes.
# Goals: reading at least 10x faster than openpyxl read_only on every producer's package, at
# most 0.3x the memory of openpyxl's normal mode; writing at least 4x faster than xlsxwriter.
# Before timing, the counts of sheets and cells of our reader and openpyxl must agree.
# PQRSW_BENCH_RUNS sets the runs of each command (default 5). PQRSW_BENCH_MAKE_ONLY=DIR makes the
# packages and the peer's writer into DIR and times nothing (bench/read_paired.py uses them).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${PQRSW_BENCH_BUILD:-build-bench}"
runs="${PQRSW_BENCH_RUNS:-5}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPQRSW_TESTS=OFF -DPQRSW_BENCH=ON >/dev/null
cmake --build "$build" --target xlsdump bench_xls_rw -j "${PQRSW_JOBS:-4}" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The peer's writer, also run by the write case: FILE "-" makes the values only.
cat >"$work/xlsxwriter_cells.py" <<'PY'
import random, sys, xlsxwriter
path, constant = sys.argv[1], sys.argv[2] == "constant"
write = path != "-"
rnd = random.Random(37)
book = xlsxwriter.Workbook(path if write else "unused.xlsx", {"constant_memory": constant})
for s in range(10):
    sheet = book.add_worksheet("S%d" % s)
    for r in range(10000):
        for c in range(10):
            if c % 2:
                v = "text %d" % rnd.randrange(50000)
                if write:
                    sheet.write_string(r, c, v)
            else:
                v = rnd.random() * 1e6 if c % 4 else rnd.randrange(1 << 20)
                if write:
                    sheet.write_number(r, c, v)
if write:
    book.close()
PY
/usr/bin/python3 "$work/xlsxwriter_cells.py" "$work/xlsxwriter.xlsx" shared
/usr/bin/python3 - "$work/openpyxl.xlsx" <<'PY'
import random, sys, openpyxl
rnd = random.Random(38)
book = openpyxl.Workbook(write_only=True)
for s in range(10):
    sheet = book.create_sheet("S%d" % s)
    for r in range(10000):
        sheet.append(["text %d" % rnd.randrange(50000) if c % 2 else
                      (rnd.random() * 1e6 if c % 4 else rnd.randrange(1 << 20)) for c in range(10)])
book.save(sys.argv[1])
PY
mkdir "$work/lo"
soffice -env:UserInstallation="file://$work/lo-profile" --headless --norestore \
    --convert-to 'xlsx:Calc MS Excel 2007 XML' --outdir "$work/lo" "$work/xlsxwriter.xlsx" >/dev/null 2>&1
mv "$work/lo/xlsxwriter.xlsx" "$work/libreoffice.xlsx"
if [ -n "${PQRSW_BENCH_MAKE_ONLY:-}" ]; then
  mkdir -p "$PQRSW_BENCH_MAKE_ONLY"
  mv "$work"/*.xlsx "$work/xlsxwriter_cells.py" "$PQRSW_BENCH_MAKE_ONLY/"
  exit 0
fi

/usr/bin/python3 - "$work" "$build" "$runs" <<'PY'
import os, statistics, subprocess, sys, time

work, build, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
xlsdump = os.path.join(build, "tools", "xlsdump", "xlsdump")
make = os.path.join(build, "bench", "bench_xls_rw")
env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
PEER_READ = """
import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1], read_only=True)
cells = sum(1 for sheet in book.worksheets for row in sheet.iter_rows(values_only=True)
            for v in row if v is not None)
print("sheets %d" % len(book.worksheets))
print("cells %d" % cells)
"""
PEER_LOAD = "import sys, openpyxl; openpyxl.load_workbook(sys.argv[1])"

def timed(cmd):
    """Wall milliseconds and peak memory (MiB) of one whole process."""
    mem = os.path.join(work, "peak")
    t = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", mem] + cmd, check=True, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ms = (time.perf_counter() - t) * 1000.0
    with open(mem) as f:
        return ms, int(f.read().split()[-1]) / 1024.0

def counts(cmd):
    out = subprocess.run(cmd, check=True, capture_output=True, text=True, env=env).stdout
    return [l for l in out.splitlines() if l.split()[0] in ("sheets", "cells")]

def paired(a, b):
    """Medians of a's and b's times and memory, and the median of the ratios b / a."""
    at, am, bt, bm = [], [], [], []
    timed(a), timed(b)  # warm the file cache
    for _ in range(runs):  # in turn, so that a busy machine slows each alike
        t, m = timed(a); at.append(t); am.append(m)
        t, m = timed(b); bt.append(t); bm.append(m)
    return (statistics.median(at), statistics.median(am), statistics.median(bt),
            statistics.median(bm), statistics.median(y / x for x, y in zip(at, bt)))

with open("/proc/loadavg") as f:
    load = " ".join(f.read().split()[:3])
print("median of %d runs each, whole processes, run in turn; load average at the start %s on %d cores"
      % (runs, load, os.cpu_count()))
print()
print("| read 1M cells (made by) | file | ours | openpyxl read_only | time: openpyxl / ours | openpyxl normal mode | memory: ours / normal |")
print("|---|---|---|---|---|---|---|")
missed = []
for producer in ("xlsxwriter", "libreoffice", "openpyxl"):
    path = os.path.join(work, producer + ".xlsx")
    ours = [xlsdump, "--stats", path]
    peer = ["/usr/bin/python3", "-c", PEER_READ, path]
    a, b = counts(ours), counts(peer)
    if a != b:
        sys.exit("%s: the readers disagree: ours %s, openpyxl %s" % (producer, a, b))
    ot, om, pt, pm, ratio = paired(ours, peer)
    nt, nm = timed(["/usr/bin/python3", "-c", PEER_LOAD, path])
    print("| %s | %.1f MB | %.0f ms, %.0f MB | %.0f ms, %.0f MB | %.2f | %.0f ms, %.0f MB | %.2f |"
          % (producer, os.path.getsize(path) / 1e6, ot, om, pt, pm, ratio, nt, nm, om / nm))
    if ratio < 10 or om > 0.3 * nm:
        missed.append("  read (%s): %.2fx, memory %.2f" % (producer, ratio, om / nm))

out = os.path.join(work, "ours.xlsx")
peer_out = os.path.join(work, "peer.xlsx")
peer = os.path.join(work, "xlsxwriter_cells.py")
bt, bm, gt, gm, _ = paired([make, "--make", "cells", "10", "-"], ["/usr/bin/python3", peer, "-", "constant"])
wt, wm, pt, pm, _ = paired([make, "--make", "cells", "10", out], ["/usr/bin/python3", peer, peer_out, "constant"])
ours_write, peer_write = wt - bt, pt - gt
print()
print("| write 1M cells | build only | build and write | write | peak memory |")
print("|---|---|---|---|---|")
print("| ours | %.0f ms, %.0f MB | %.0f ms | %.0f ms | %.0f MB |" % (bt, bm, wt, ours_write, wm))
print("| xlsxwriter constant_memory | %.0f ms | %.0f ms | %.0f ms | %.0f MB |" % (gt, pt, peer_write, pm))
print("write: xlsxwriter / ours %.2f; memory: ours %.0f MB against at most %.0f MB (2 x %.0f + %.0f held)"
      % (peer_write / ours_write, wm, 2 * pm + bm, pm, bm))
if peer_write / ours_write < 4 or wm > 2 * pm + bm:
    missed.append("  write: %.2fx, memory %.0f MB of %.0f" % (peer_write / ours_write, wm, 2 * pm + bm))
print()
print("goals missed:")
print("\n".join(missed) if missed else "  none")
PY
