#!/usr/bin/env bash
# Whole-process start-up of the main window, skinned and plain (the same program with its skin
# resource taken away), run in alternating pairs; prints the medians and their difference
# (goal: the skinned start no more than 50 ms slower), then the in-process figures of
# bench_skin (skin load, resize steps).
#   bench/skin_startup.sh <build dir>     (a Release build gives the meaningful figures)
# PQRSW_BENCH_RUNS sets the number of pairs (default 15).
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
runs="${PQRSW_BENCH_RUNS:-15}"
/usr/bin/python3 - "$build/bench/bench_skin" "$runs" <<'PY'
import os, statistics, subprocess, sys, time

bench, runs = sys.argv[1], int(sys.argv[2])
env = dict(os.environ, QT_QPA_PLATFORM="offscreen")

def timed(kind):
    t = time.perf_counter()
    subprocess.run([bench, "--start", kind], check=True, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - t) * 1000.0

timed("skinned"), timed("plain")  # warm the file cache
times = {"skinned": [], "plain": []}
for i in range(runs):
    order = ("skinned", "plain") if i % 2 == 0 else ("plain", "skinned")
    for kind in order:
        times[kind].append(timed(kind))
skinned, plain = statistics.median(times["skinned"]), statistics.median(times["plain"])
diffs = statistics.median(a - b for a, b in zip(times["skinned"], times["plain"]))
print("whole process, %d alternating pairs; load average %.1f on %d cores"
      % (runs, os.getloadavg()[0], os.cpu_count()))
print("| start | median ms |")
print("|---|---|")
print("| plain | %.1f |" % plain)
print("| skinned | %.1f |" % skinned)
print("| skinned - plain (median of the pairs) | %.1f |" % diffs)
PY
"$build/bench/bench_skin" --benchmark_filter='SkinLoad|ResizeStep' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true
