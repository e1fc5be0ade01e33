#!/usr/bin/env bash
# Reading and writing .xlsx packages as a user pays for it: whole processes, start-up included,
# in an optimised build (build-bench/, or the folder named by PQRSW_BENCH_BUILD), run in turn with
# python3-openpyxl doing the same work on the same package, with the median wall time of each:
#
#   read            xlsdump --stats PACKAGE           openpyxl.load_workbook(PACKAGE)
#   read and write  xlscopy PACKAGE OUT.xlsx          load_workbook, then save
#   Excel 97 file   xlscopy FILE.xls OUT.xlsx         (no peer: the sheets written from the model)
#
# The package: 20 sheets of 2000 rows x 5 columns (integers, doubles, texts, dates, formulas),
# written by openpyxl; the Excel 97 file holds the same cells, written by xlwt.
# PQRSW_BENCH_BASE names the build folder of another checkout: its xlsdump then reads in turn with
# this build's, and the change of the median is printed (before and after a change; an older
# xlscopy wrote Excel 97 files only, so the writes are not compared).
# PQRSW_BENCH_RUNS sets the runs of each command (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${PQRSW_BENCH_BUILD:-build-bench}"
runs="${PQRSW_BENCH_RUNS:-5}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPQRSW_TESTS=OFF -DPQRSW_BENCH=ON >/dev/null
cmake --build "$build" --target xlsdump xlscopy -j "${PQRSW_JOBS:-4}" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" <<'PY'
import datetime, random, sys, openpyxl, xlwt
rnd = random.Random(2000)
wb = openpyxl.Workbook(write_only=True)
old = xlwt.Workbook(encoding="utf-8")
date = xlwt.easyxf(num_format_str="YYYY-MM-DD")
for i in range(20):
    ws, xs = wb.create_sheet("S%02d" % i), old.add_sheet("S%02d" % i)
    for row in range(2000):
        n, f, t = rnd.randrange(0, 1 << 20), rnd.random() * 1000.0, "text %d" % rnd.randrange(5000)
        d = datetime.datetime(2000, 1, 1) + datetime.timedelta(days=row)
        ws.append([n, f, t, d, "=A%d+B%d" % (row + 1, row + 1)])
        for col, v in enumerate((n, f, t)):
            xs.write(row, col, v)
        xs.write(row, 3, d, date)
        xs.write(row, 4, xlwt.Formula("A%d+B%d" % (row + 1, row + 1)))
wb.save(sys.argv[1] + "/cells.xlsx")
old.save(sys.argv[1] + "/cells.xls")
PY

/usr/bin/python3 - "$work" "$build" "${PQRSW_BENCH_BASE:-}" "$runs" <<'PY'
import os, statistics, subprocess, sys, time

work, build, base, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
w = lambda name: os.path.join(work, name)
env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
tool = lambda folder, name: os.path.join(folder, "tools", name, name)
PEER_READ = "import sys, openpyxl; openpyxl.load_workbook(sys.argv[1])"
PEER_COPY = "import sys, openpyxl; openpyxl.load_workbook(sys.argv[1]).save(sys.argv[2])"
cases = [  # label, {runner: command}
    ("read the package", {
        "ours": [tool(build, "xlsdump"), "--stats", w("cells.xlsx")],
        "base": [tool(base, "xlsdump"), "--stats", w("cells.xlsx")] if base else None,
        "openpyxl": ["/usr/bin/python3", "-c", PEER_READ, w("cells.xlsx")]}),
    ("read and write the package", {
        "ours": [tool(build, "xlscopy"), w("cells.xlsx"), w("ours.xlsx")],
        "openpyxl": ["/usr/bin/python3", "-c", PEER_COPY, w("cells.xlsx"), w("peer.xlsx")]}),
    ("Excel 97 file written as a package", {
        "ours": [tool(build, "xlscopy"), w("cells.xls"), w("ours.xlsx")],
        }),
]

def run(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    return time.perf_counter() - start

print("%-36s %-9s %9s" % ("case", "runner", "median s"))
for label, commands in cases:
    commands = {k: v for k, v in commands.items() if v}
    times = {k: [] for k in commands}
    for _ in range(runs):  # in turn, so that a busy machine slows each alike
        for k, cmd in commands.items():
            times[k].append(run(cmd))
    med = {k: statistics.median(v) for k, v in times.items()}
    for k in commands:
        print("%-36s %-9s %9.3f" % (label, k, med[k]))
    if "base" in med:
        print("%-36s %-9s %+8.1f%%" % ("", "change", 100.0 * (med["ours"] / med["base"] - 1)))
PY
