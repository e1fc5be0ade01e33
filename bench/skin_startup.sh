#!/usr/bin/env bash
# Start-up of the main window, whole process, on an X display of its own (Xvfb), as a user sees
# it: from the program's start until the window is mapped and until it is drawn (the last
# drawing of the start, followed by 300 ms without any; the X server's DAMAGE reports tell).
# Runs in alternating rounds:
#   minimal   bench_minimal_window: Qt Widgets alone, a window of the main window's size
#   text      the same with one line of Chinese text (the system's fonts read, the text shaped)
#   program   pqrsw itself, as started the second time (its settings saved by a first run)
#   skinned   bench_skin --start skinned: the main window as the program makes it
#   plain     bench_skin --start plain: the same without its skin resource
# and prints the medians (with the processor time of all the process's threads and its page
# faults until then; for the programs that end after their first paint, their whole life), the
# median ratio program / minimal of the pairs (goal: at most 1.3)
# and the median difference skinned - plain (goal: at most 50 ms); then the in-process figures
# of bench_skin (skin load, resize steps).
#   bench/skin_startup.sh <build dir>     (a Release build gives the meaningful figures)
# PQRSW_BENCH_RUNS sets the number of rounds (default 15). Needs Xvfb and python3.
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
runs="${PQRSW_BENCH_RUNS:-15}"
command -v Xvfb >/dev/null || { echo "Xvfb is needed (apt-get install xvfb)" >&2; exit 1; }

work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/exe/chip"
cp "$build/pqrsw" "$work/exe/"
cp "$build"/chip/*.kfl "$work/exe/chip/"
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }
export DISPLAY=:$(head -1 "$work/display")

/usr/bin/python3 - "$build" "$work" "$runs" <<'PY'
import ctypes, os, select, signal, statistics, subprocess, sys, time

build, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
x11 = ctypes.CDLL("libX11.so.6")
xd = ctypes.CDLL("libXdamage.so.1")
vp, ul = ctypes.c_void_p, ctypes.c_ulong
x11.XOpenDisplay.restype = vp
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ul
x11.XDefaultRootWindow.argtypes = [vp]
x11.XSelectInput.argtypes = [vp, ul, ctypes.c_long]
x11.XSync.argtypes = [vp, ctypes.c_int]
x11.XFlush.argtypes = [vp]
x11.XPending.argtypes = [vp]
x11.XNextEvent.argtypes = [vp, vp]
x11.XConnectionNumber.argtypes = [vp]
ERRH = ctypes.CFUNCTYPE(ctypes.c_int, vp, vp)
x11.XSetErrorHandler.argtypes = [ERRH]
xd.XDamageQueryExtension.argtypes = [vp, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
xd.XDamageCreate.restype = ul
xd.XDamageCreate.argtypes = [vp, ul, ctypes.c_int]
xd.XDamageSubtract.argtypes = [vp, ul, ul, ul]
ignore = ERRH(lambda d, e: 0)  # a window gone before its damage object is made

CREATE_NOTIFY, MAP_NOTIFY, SUBSTRUCTURE_NOTIFY = 16, 19, 1 << 19
REPORT_NON_EMPTY = 3
dpy = x11.XOpenDisplay(None)
if not dpy:
    sys.exit("cannot open the display")
x11.XSetErrorHandler(ignore)
root = x11.XDefaultRootWindow(dpy)
ev_base, err_base = ctypes.c_int(), ctypes.c_int()
if not xd.XDamageQueryExtension(dpy, ctypes.byref(ev_base), ctypes.byref(err_base)):
    sys.exit("the X server has no DAMAGE extension")
DAMAGE_NOTIFY = ev_base.value
QUIET, LIMIT = 0.3, 20.0
env = dict(os.environ, QT_QPA_PLATFORM="xcb")  # bench_skin would otherwise start offscreen

def ended(child):
    """Whether the child has ended (it stays to be waited for, with its resource use)."""
    return os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None

def run(cmd, cwd=None, stop=signal.SIGKILL, linger=0.0):
    """Starts cmd; gives (ms to the first map, ms to the last drawing before QUIET s of none)."""
    x11.XSelectInput(dpy, root, SUBSTRUCTURE_NOTIFY)
    x11.XSync(dpy, 1)
    event = (ctypes.c_long * 24)()
    t0 = time.perf_counter()
    child = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
    mapped = drawn = None
    damages, maps = {}, 0
    fd = x11.XConnectionNumber(dpy)
    while True:
        now = time.perf_counter()
        if now - t0 > LIMIT or (drawn is not None and now - drawn > QUIET):
            break
        if not x11.XPending(dpy):
            if ended(child) and drawn is not None:
                break
            select.select([fd], [], [], 0.02)
            continue
        x11.XNextEvent(dpy, event)
        now = time.perf_counter()
        kind = ctypes.c_int.from_buffer(event).value
        if kind == CREATE_NOTIFY:  # parent at word 4, window at word 5
            damages[event[5]] = xd.XDamageCreate(dpy, event[5], REPORT_NON_EMPTY)
            x11.XFlush(dpy)
        elif kind == MAP_NOTIFY and event[5] in damages:
            maps += 1
            if mapped is None:
                mapped = now
        elif kind == DAMAGE_NOTIFY and mapped is not None:  # damage object at word 5
            drawn = now
            xd.XDamageSubtract(dpy, event[5], 0, 0)
            x11.XFlush(dpy)
    if linger:
        time.sleep(linger)
    cpu = faults = None
    try:  # the processor time and page faults of the start (of all its threads) while it runs
        tasks = os.path.join("/proc", str(child.pid), "task")
        cpu = sum(int(open(os.path.join(tasks, t, "schedstat")).read().split()[0]) for t in os.listdir(tasks)) / 1e6
        faults = int(open("/proc/%d/stat" % child.pid).read().rsplit(")", 1)[1].split()[7])
    except (OSError, ValueError, IndexError):
        pass
    if not ended(child):
        os.killpg(child.pid, stop)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = status
    if cpu is None:  # it ended by itself: its whole life
        cpu = (usage.ru_utime + usage.ru_stime) * 1000.0
        faults = usage.ru_minflt
    x11.XSelectInput(dpy, root, 0)
    x11.XSync(dpy, 1)
    if mapped is None or drawn is None:
        sys.exit("%s: no window was drawn within %d s" % (cmd[0], LIMIT))
    return (mapped - t0) * 1000.0, (drawn - t0) * 1000.0, maps, cpu, faults

exe = os.path.join(work, "exe", "pqrsw")
# The first start writes the settings (a user's second start is the usual one); the program
# saves them when it is closed, as on a session's end.
run([exe], cwd=os.path.dirname(exe), stop=signal.SIGTERM, linger=1.0)
if not os.path.exists(os.path.join(work, "exe", "system32.bck")):
    sys.exit("the first start saved no settings")

programs = {
    "minimal": [os.path.join(build, "bench", "bench_minimal_window")],
    "text": [os.path.join(build, "bench", "bench_minimal_window"), "--text"],
    "program": [exe],
    "skinned": [os.path.join(build, "bench", "bench_skin"), "--start", "skinned"],
    "plain": [os.path.join(build, "bench", "bench_skin"), "--start", "plain"],
}
names = list(programs)
for name in names:  # warm the file cache
    run(programs[name], cwd=os.path.dirname(exe))
mapped, drawn, cpu, faults = ({n: [] for n in names} for _ in range(4))
windows = {n: set() for n in names}
for i in range(runs):
    order = names[i % len(names):] + names[:i % len(names)]
    if i % 2:
        order.reverse()
    for name in order:
        m, d, maps, c, f = run(programs[name], cwd=os.path.dirname(exe))
        mapped[name].append(m)
        drawn[name].append(d)
        cpu[name].append(c)
        faults[name].append(f)
        windows[name].add(maps)

med = statistics.median
print("whole process under Xvfb, %d alternating rounds; load average %.1f on %d cores"
      % (runs, os.getloadavg()[0], os.cpu_count()))
print("| start | mapped, median ms | drawn, median ms | processor ms | page faults | windows mapped |")
print("|---|---|---|---|---|---|")
for name in names:
    print("| %s | %.1f | %.1f | %.1f | %d | %s |" % (name, med(mapped[name]), med(drawn[name]), med(cpu[name]),
                                                   med(faults[name]), "/".join(str(w) for w in sorted(windows[name]))))
ratio = lambda a, b, what: med(x / y for x, y in zip(what[a], what[b]))
print("| program / minimal (median of the rounds), mapped | %.2f |" % ratio("program", "minimal", mapped))
print("| program / minimal (median of the rounds), drawn | %.2f |" % ratio("program", "minimal", drawn))
print("| program / text (median of the rounds), mapped | %.2f |" % ratio("program", "text", mapped))
print("| program / text (median of the rounds), drawn | %.2f |" % ratio("program", "text", drawn))
print("| skinned - plain (median of the rounds), drawn ms | %.1f |"
      % med(a - b for a, b in zip(drawn["skinned"], drawn["plain"])))
PY
"$build/bench/bench_skin" --benchmark_filter='SkinLoad|ResizeStep' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true
