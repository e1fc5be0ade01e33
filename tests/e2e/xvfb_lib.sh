# Shared by the scripts that drive the real program under Xvfb with the emulated programmer.
# The caller sets build (the build folder) and sources this file; it gets a private work folder
# with a copy of the program and its databases, a display of its own and helpers to start,
# stop and drive the program. Exit 77 means skipped.

[ "${PQRSW_E2E:-}" = 1 ] || { echo "SKIP: set PQRSW_E2E=1 to drive the program under Xvfb"; exit 77; }
for tool in Xvfb xdotool import srec_cat; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
py=/usr/bin/python3
"$py" -c 'import xlrd' 2>/dev/null || { echo "SKIP: python3-xlrd is not installed"; exit 77; }

work=$(mktemp -d)
shots=${PQRSW_E2E_SHOTS:-$work/shots}
mkdir -p "$work/exe/chip" "$shots"
cp "$build/pqrsw" "$work/exe/"
cp "$build"/chip/*.kfl "$work/exe/chip/"

# A display nobody uses.
display=
for n in $(seq 140 199); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { display=:$n; break; }
done
[ -n "$display" ] || { echo "SKIP: no free X display"; exit 77; }
Xvfb "$display" -screen 0 1366x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  [ -n "${PQRSW_E2E_SHOTS:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

fail() { echo "FAILED: $*"; exit 1; }
shot() { import -window root "$shots/$1.png"; }
click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-0.8}"; }
typefile() { sleep 1.2; xdotool type --delay 15 "$1"; xdotool key Return; sleep 1.5; }

# The program at 1280x720 in the top left corner, on the emulated programmer's disk file.
start() {
  (cd "$work" && PQRSW_EMULATED_PROGRAMMER="$work/disk.img" ASAN_OPTIONS=detect_leaks=0 \
     "$work/exe/pqrsw" >>"$work/pqrsw.log" 2>&1) &
  app=$!
  local w=
  for _ in $(seq 100); do
    w=$(xdotool search --name 'PQRSW' 2>/dev/null | head -1) && [ -n "$w" ] && break
    sleep 0.2
  done
  [ -n "$w" ] || fail "the window did not appear"
  xdotool windowmove "$w" 0 0
  xdotool windowsize "$w" 1280 720
  sleep 2.5
}
# Closes the program as the system does at log-out (it saves its settings).
stop() {
  local pid=$(pgrep -f "$work/exe/pqrsw" | head -1)
  [ -n "$pid" ] || fail "the program is not running"
  kill -TERM "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  kill -0 "$pid" 2>/dev/null && fail "the program did not close"
  app=
}
