#!/usr/bin/env bash
# Page faults of the program's first window: pqrsw started on an X display of its own (Xvfb)
# with the emulated programmer (PQRSW_EMULATED_PROGRAMMER), as a user's second start (a first
# start saves the settings); prints the medians of the minor page faults of the process when its
# window is mapped and 1.5 s later (the start-up's work after the showing done), and the time
# until mapped.
#   bench/first_window_faults.sh <build dir>      (a Release build gives the meaningful figures)
# PQRSW_BENCH_RUNS sets the number of starts (default 7). Needs Xvfb and xdotool.
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
runs="${PQRSW_BENCH_RUNS:-7}"
command -v Xvfb >/dev/null || { echo "Xvfb is needed" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "xdotool is needed" >&2; exit 1; }
work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/exe/chip" "$work/home"
cp "$build/pqrsw" "$work/exe/"
cp "$build"/chip/*.kfl "$work/exe/chip/"
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }
export DISPLAY=:$(head -1 "$work/display")
/usr/bin/python3 - "$work" "$runs" <<'PY'
import os, statistics, subprocess, sys, time

work, runs = sys.argv[1], int(sys.argv[2])
exe = os.path.join(work, "exe", "pqrsw")
home = os.path.join(work, "home")
env = dict(os.environ, PQRSW_EMULATED_PROGRAMMER=os.path.join(home, "disk.img"), HOME=home,
           XDG_RUNTIME_DIR=home, QT_QPA_PLATFORM="xcb")

def faults(pid):
    return int(open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()[7])

def start():
    child = subprocess.Popen([exe], cwd=os.path.dirname(exe), env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t0 = time.perf_counter()
    while time.perf_counter() - t0 < 60:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(child.pid)],
                               capture_output=True)
        if found.stdout.strip():
            break
        time.sleep(0.005)
    mapped, took = faults(child.pid), time.perf_counter() - t0
    time.sleep(1.5)
    later = faults(child.pid)
    subprocess.run(["xdotool", "search", "--pid", str(child.pid), "windowclose"], capture_output=True)
    child.terminate()
    try:
        child.wait(10)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
    return mapped, later, took

start()  # the first start saves the settings
rows = [start() for _ in range(runs)]
med = lambda k: statistics.median(r[k] for r in rows)
print("page faults when mapped %d, 1.5 s later %d; mapped after %.0f ms (medians of %d starts)"
      % (med(0), med(1), med(2) * 1000, runs))
PY
