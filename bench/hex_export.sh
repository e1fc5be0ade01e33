#!/usr/bin/env bash
# Times the Intel HEX and S-record export of binaries of 4 KiB, 1, 4 and 16 MiB (`datafile
# write`, whole processes, with the atomic save and its sync) against objcopy (-I binary -O ihex
# / srec, which does not sync) on the same files, in paired runs with medians, and prints the
# ratios of wall and processor time (ours / objcopy; below 1 is faster).
#
# Everything runs pinned to the two cores of PQRSW_BENCH_CPUS (default 0,1). PQRSW_BENCH_RUNS
# pairs per case (default 11); the order within a pair alternates. The optimised build is
# build-bench/ (or the folder named by PQRSW_BENCH_BUILD; configured here only when it is not
# configured yet); PQRSW_JOBS compile jobs. The files go to a folder under TMPDIR (default /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${PQRSW_BENCH_BUILD:-build-bench}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPQRSW_TESTS=OFF -DPQRSW_BENCH=ON >/dev/null
fi
cmake --build "$build" --target datafile -j "${PQRSW_JOBS:-2}" >/dev/null
command -v objcopy >/dev/null || { echo "objcopy is missing" >&2; exit 1; }
datafile=$(cd "$build" && pwd)/tools/datafile/datafile
work=$(mktemp -d "${TMPDIR:-/tmp}/hex_export.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
     "load average $(cut -d' ' -f1-3 /proc/loadavg)"
exec taskset -c "${PQRSW_BENCH_CPUS:-0,1}" /usr/bin/python3 - "$datafile" "$work" \
     "${PQRSW_BENCH_RUNS:-11}" <<'PY'
import os, statistics, subprocess, sys, time

datafile, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
env = dict(os.environ, XDG_RUNTIME_DIR=work)

def timed(argv, out):
    """Wall and processor time (user + system) of one whole process, and its minor faults."""
    if os.path.exists(out):
        os.unlink(out)
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{argv[0]} failed ({status})")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_minflt

print(f"{runs} pairs each, pinned to cores {sorted(os.sched_getaffinity(0))}; medians; ours syncs the file and its folder")
print(f"{'case':<16} {'ours wall':>10} {'objcopy':>10} {'ratio':>6}   {'ours cpu':>9} {'objcopy':>9} {'ratio':>6}   {'faults':>13}")
for size, label in ((4096, "4 KiB"), (1 << 20, "1 MiB"), (4 << 20, "4 MiB"), (16 << 20, "16 MiB")):
    data = os.path.join(work, f"in{size}.bin")
    with open(data, "wb") as f:
        f.write(os.urandom(size))
    for fmt, bfd in (("hex", "ihex"), ("srec", "srec")):
        ours_out, peer_out = os.path.join(work, "ours." + fmt), os.path.join(work, "peer." + fmt)
        ours_cmd = [datafile, "write", "--format", fmt, "--start", "0", data, ours_out]
        peer_cmd = ["objcopy", "-I", "binary", "-O", bfd, data, peer_out]
        timed(ours_cmd, ours_out), timed(peer_cmd, peer_out)  # warm the caches
        ours, peer, ratios_wall, ratios_cpu = [], [], [], []
        for i in range(runs):
            if i % 2:
                p = timed(peer_cmd, peer_out); o = timed(ours_cmd, ours_out)
            else:
                o = timed(ours_cmd, ours_out); p = timed(peer_cmd, peer_out)
            ours.append(o); peer.append(p)
            ratios_wall.append(o[0] / p[0]); ratios_cpu.append(o[1] / p[1] if p[1] else float("nan"))
        med = lambda rows, k: statistics.median(r[k] for r in rows)
        print(f"{label + ' ' + fmt:<16} {med(ours, 0) * 1e3:8.1f}ms {med(peer, 0) * 1e3:8.1f}ms "
              f"{statistics.median(ratios_wall):6.2f}   {med(ours, 1) * 1e3:7.1f}ms {med(peer, 1) * 1e3:7.1f}ms "
              f"{statistics.median(ratios_cpu):6.2f}   {med(ours, 2):6.0f}/{med(peer, 2):<6.0f}")
        os.unlink(ours_out); os.unlink(peer_out)
    os.unlink(data)
PY
