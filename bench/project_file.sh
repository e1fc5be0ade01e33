#!/usr/bin/env bash
# Projects of 1 MiB and 16 MiB of FLASH: our save, open and start-up (bench_project_file, in
# process), then each project opened by the window of a fresh process (wall time and peak
# memory of the whole process) next to python3-xlrd reading the same file as a whole process,
# and the ratio of xlrd's whole process to our open in process (the median of 5 repetitions).
#   bench/project_file.sh <build dir>     (a Release build gives the meaningful figures)
# PQRSW_BENCH_RUNS sets the whole-process runs of each (default 5; the medians are printed).
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
runs="${PQRSW_BENCH_RUNS:-5}"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
PQRSW_BENCH_OUT=$out "$build/bench/bench_project_file" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_out="$out/inprocess.json" --benchmark_out_format=json
/usr/bin/python3 - "$out" "$build/bench/bench_project_file" "$runs" <<'PY'
import json, os, statistics, subprocess, sys, time

out, bench, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(os.path.join(out, "inprocess.json")) as f:
    opened = {b["run_name"].split("/")[1]: b["real_time"] for b in json.load(f)["benchmarks"]
              if b["run_name"].startswith("OpenProject/") and b.get("aggregate_name") == "median"}
XLRD = ("import sys, xlrd; s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0); "
        "print(s.nrows, 'rows')")

def timed(cmd):
    """Wall milliseconds and peak memory (MiB) of one whole process."""
    mem = os.path.join(out, "peak")
    t = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", mem] + cmd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    ms = (time.perf_counter() - t) * 1000.0
    with open(mem) as f:
        return ms, int(f.read().split()[-1]) / 1024.0

print("whole processes, median of %d runs each, run in turn; load average %.1f on %d cores"
      % (runs, os.getloadavg()[0], os.cpu_count()))
print("| project | file | ours: window opens it | xlrd reads it | memory: ours / (4 x FLASH + 100 MB) "
      "| ours in process | xlrd / ours in process |")
print("|---|---|---|---|---|---|---|")
for model, flash_mib in (("STM32BENCH1M", 1), ("STM32BENCH16M", 16)):
    path = os.path.join(out, model + ".qzpro328")
    ours = [bench, "--open", model, path]
    xlrd = ["/usr/bin/python3", "-c", XLRD, path]
    timed(ours), timed(xlrd)  # warm the file cache
    ot, om, xt, xm = [], [], [], []
    for _ in range(runs):
        t, m = timed(ours); ot.append(t); om.append(m)
        t, m = timed(xlrd); xt.append(t); xm.append(m)
    limit = 4 * flash_mib + 100
    print("| %d MiB of FLASH | %.1f MB | %.0f ms, %.0f MB | %.0f ms, %.0f MB | %.2f | %.1f ms | %.1f |"
          % (flash_mib, os.path.getsize(path) / 1e6, statistics.median(ot), statistics.median(om),
             statistics.median(xt), statistics.median(xm), statistics.median(om) / limit,
             opened[model], statistics.median(xt) / opened[model]))
PY
