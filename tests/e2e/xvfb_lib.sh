# Shared by the scripts that drive the real program under Xvfb with the emulated programmer.
# The caller sets build (the build folder) and sources this file; it gets a private work folder
# with a copy of the program and its databases, a display of its own and helpers to start,
# stop and drive the program.
#
# Every step waits for the state it needs: the program, started with PQRSW_TEST_PROBE, keeps a
# text view of its windows (active window, focus, named widgets with their screen places and
# texts, tabs, open lists, log lines) in $probe, and the helpers below wait on it with a time
# limit. A wait that runs out fails the script with the step, what was awaited, a screenshot
# and a copy of the view. Clicks go to where the view says a widget is, not to fixed places.
# The limits are there to end a script whose program hangs, not to time it: each is five
# times what it was when no wait of these scripts ran out on a machine at load 20 on 8 cores
# (PQRSW_E2E_PATIENCE changes the factor).
#
# Exit 77 means skipped: only off CI, when Xvfb, xdotool, ImageMagick or xlrd are missing.

skip() {
  if [ -n "${CI:-}" ]; then echo "FAILED: $* (CI must run this test)"; exit 1; fi
  echo "SKIP: $*"; exit 77
}
for tool in Xvfb xdotool import srec_cat; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
py=/usr/bin/python3
"$py" -c 'import xlrd' 2>/dev/null || skip "python3-xlrd is not installed"

work=$(mktemp -d)
shots=${PQRSW_E2E_SHOTS:-$work/shots}
probe=$work/probe.txt
timings=$work/timings
mkdir -p "$work/exe/chip" "$shots"
cp "$build/pqrsw" "$work/exe/"
cp "$build"/chip/*.kfl "$work/exe/chip/"
: >"$timings"

# A display of our own: Xvfb picks a free number itself and writes it to fd 3, so scripts that
# start at the same moment (ctest -j) never share one.
Xvfb -displayfd 3 -screen 0 "${PQRSW_E2E_SCREEN:-1366x768}x24" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 600); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(head -1 "$work/display" 2>/dev/null)
[ "$display" != ":" ] || skip "Xvfb did not start: $(cat "$work/xvfb.log")"
app=
step_name=setup
cleanup() {
  set +e   # the script's own exit status stands
  [ -n "$app" ] && kill -KILL "$app" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  if [ -s "$timings" ]; then
    sort -t' ' -k2 -g -r "$timings" | awk 'NR == 1 { printf "slowest wait: %s s of %s s (%s)\n", $2, $3, $1 }'
  fi
  [ -n "${PQRSW_E2E_SHOTS:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 600); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
xdotool getdisplaygeometry >/dev/null 2>&1 || skip "Xvfb did not start: $(cat "$work/xvfb.log")"

# shot <name>: a screenshot, kept only with PQRSW_E2E_SHOTS (the work folder goes otherwise, so
# none is taken)
# shot <name>: a screenshot kept for the reader (only when PQRSW_E2E_SHOTS is set); snap <name>:
# one the script itself looks at, always taken.
snap() { import -window root "$shots/$1.png" 2>/dev/null || true; }
shot() { [ -z "${PQRSW_E2E_SHOTS:-}" ] || snap "$1"; }
fail() {
  echo "FAILED in step '$step_name': $*"
  shot "FAILED-$step_name"
  [ -f "$probe" ] && cp "$probe" "$shots/FAILED-$step_name.probe.txt"
  [ -f "$work/pqrsw.log" ] && tail -20 "$work/pqrsw.log"
  if [ -f "$probe" ]; then
    echo "--- the program at the failure (windows, message, focus, last log lines):"
    grep -E '^(active|focus|window|msg)'$'\t' "$probe"
    awk -F'\t' '$1 == "text" && $2 == "mmo1" { print "log: " $3 }' "$probe" | tail -15
  fi
  exit 1
}
step() { step_name=$1; echo "step: $*"; }

# --- Reading the probe -----------------------------------------------------------------------
# Fields (tab-separated): see src/app/TestProbe.h.
#   w <class> <name> <x> <y> <w> <h> <enabled> <onscreen> <checked> <text>
pw() {  # pw <name>: the widget's line
  awk -F'\t' -v n="$1" '$1 == "w" && $3 == n { print; exit }' "$probe" 2>/dev/null
}
text_of() { pw "$1" | cut -f11; }
combo_index() { awk -F'\t' -v n="$1" '$1 == "combo" && $2 == n { print $3; exit }' "$probe" 2>/dev/null; }
checked() { [ "$(pw "$1" | cut -f10)" = 1 ]; }
shown() { [ "$(pw "$1" | cut -f9)" = 1 ]; }
enabled() { [ "$(pw "$1" | cut -f8)" = 1 ]; }
text_is() { [ "$(text_of "$1")" = "$2" ]; }
text_has() { text_of "$1" | grep -q -- "$2"; }
focus_is() { awk -F'\t' -v n="$1" '$1 == "focus" { exit !($3 == n) }' "$probe" 2>/dev/null; }
active_title() { awk -F'\t' '$1 == "active" { print $4 }' "$probe" 2>/dev/null; }
active_is() { active_title | grep -q -- "$1"; }
window_shown() { awk -F'\t' -v t="$1" '$1 == "window" && $9 ~ t { f = 1 } END { exit !f }' "$probe" 2>/dev/null; }
msg_text() { awk -F'\t' '$1 == "msg" { print $3 }' "$probe" 2>/dev/null; }
msg_id() { awk -F'\t' '$1 == "msg" { print $4 }' "$probe" 2>/dev/null; }
msg_shown() { awk -F'\t' '$1 == "msg" { f = 1 } END { exit !f }' "$probe" 2>/dev/null; }
log_has() { awk -F'\t' '$1 == "text" && $2 == "mmo1" { print $3 }' "$probe" 2>/dev/null | grep -q -- "$1"; }
log_count() { awk -F'\t' -v p="$1" '$1 == "text" && $2 == "mmo1" && index($3, p) { n++ } END { print n + 0 }' "$probe" 2>/dev/null; }
centre() { awk -F'\t' '{ printf "%d %d\n", $1 + $3 / 2, $2 + $4 / 2 }'; }

# nap <seconds>: a pause without a process of its own (a read on a pipe nobody writes to times
# out): on a loaded machine every process started costs tens of milliseconds, and the waits
# below pause often.
exec {nap_fd}<> <(:)
nap() { read -r -t "$1" -u "$nap_fd" _ || true; }

# await <what> <seconds> <command...>: polls until the command succeeds, for at most the
# seconds times the patience factor. The time is bash's own clock in microseconds (no process
# per look but the command's).
await() {
  local what=$1 limit=$(( $2 * ${PQRSW_E2E_PATIENCE:-5} )); shift 2
  local start=${EPOCHREALTIME/[.,]/} took
  while :; do
    took=$(( ${EPOCHREALTIME/[.,]/} - start ))
    if "$@"; then
      printf '%s %d.%02d %s\n' "$step_name/${what// /_}" $(( took / 1000000 )) $(( took % 1000000 / 10000 )) "$limit" >>"$timings"
      return 0
    fi
    (( took <= limit * 1000000 )) || fail "waited ${limit} s for: $what"
    nap 0.05
  done
}

# file_written <file>: it exists, is not empty and its size held still over two looks
file_written() {
  local fw_size
  [ -s "$1" ] || return 1
  fw_size=$(stat -c %s "$1"); nap 0.2
  [ "$(stat -c %s "$1")" = "$fw_size" ]
}

# --- Acting as a user ------------------------------------------------------------------------
# The pointer is moved first and the button pressed a moment later, as a hand does: a press that
# arrives with the move into a window that has no focus yet is sometimes lost.
click_at() { xdotool mousemove "$1" "$2" sleep 0.1 click 1; }
# wheel_over <text pattern> <notches>: the wheel turned down over a widget showing the text (a
# caption of a scrolled page: the wheel over a combo box would change its choice)
wheel_over() {
  local wo_line wo_pat=$1
  await "a widget showing '$1'" 20 eval 'wo_line=$(awk -F"\t" -v t="$wo_pat" '"'"'$1 == "w" && $9 == 1 && $11 ~ t { print; exit }'"'"' "$probe"); [ -n "$wo_line" ]'
  xdotool mousemove $(echo "$wo_line" | cut -f4-7 | centre)
  nap 0.1
  xdotool click --repeat "$2" --delay 50 5
}
# where a user clicks a widget: a check box or radio button on its box, anything else in its middle
spot() { awk -F'\t' '{ if ($2 ~ /CheckBox|RadioButton/) printf "%d %d\n", $4 + 8, $5 + $7 / 2; else printf "%d %d\n", $4 + $6 / 2, $5 + $7 / 2 }'; }
# (await runs its command in its own frame: the commands below name the caller's locals, which
# bash lets a called function see, never the positional parameters.)
click_widget() {  # click_widget <name>: once it is on screen and enabled
  local cw_name=$1
  await "$1 on screen and enabled" 20 eval 'shown "$cw_name" && enabled "$cw_name"'
  click_at $(pw "$1" | spot)
}
click_widget_any() {  # click_widget_any <name>: on screen, enabled or not (a disabled field's click)
  local cw_name=$1
  await "$1 on screen" 20 eval 'shown "$cw_name"'
  click_at $(pw "$1" | spot)
}
click_text() {  # click_text <class> <text>: a widget found by its text (buttons of message boxes)
  local line ct_class=$1 ct_text=$2
  await "a $1 '$2'" 20 eval 'line=$(awk -F"\t" -v c="$ct_class" -v t="$ct_text" '"'"'$1 == "w" && $2 == c && $11 == t && $9 == 1 { print; exit }'"'"' "$probe"); [ -n "$line" ]'
  click_at $(echo "$line" | cut -f4-7 | centre)
}
click_tab() {  # click_tab <tab widget> <caption>
  local line tb_owner=$1 tb_text=$2
  await "tab '$2'" 20 eval 'line=$(awk -F"\t" -v o="$tb_owner" -v t="$tb_text" '"'"'$1 == "tab" && $2 == o && $10 == t { print; exit }'"'"' "$probe"); [ -n "$line" ]'
  tab_current() { awk -F"\t" -v o="$tb_owner" -v t="$tb_text" '$1 == "tab" && $2 == o && $10 == t && $9 == 1 { f = 1 } END { exit !f }' "$probe"; }
  # A click that lands while a closing dialog still covers the spot is lost: a user clicks again.
  local try
  for try in 1 2; do
    click_at $(echo "$line" | cut -f4-7 | centre)
    for _ in $(seq 60); do tab_current && return 0; nap 0.05; done
    echo "note: tab '$2' not current 3 s after a click, clicking again"
  done
  click_at $(echo "$line" | cut -f4-7 | centre)
  await "tab '$2' current" 20 tab_current
}
list_item() { awk -F'\t' -v o="$1" -v t="$2" '$1 == "item" && $2 == o && $8 == t { print; exit }' "$probe" 2>/dev/null; }
list_open() { awk -F'\t' -v o="$1" '$1 == "item" && $2 == o { f = 1 } END { exit !f }' "$probe" 2>/dev/null; }
pick() {  # pick <combo> <item text>: opens the list, clicks the item, waits for the choice
  local pk_name=$1 try
  for try in 1 2 3; do
    click_widget "$1"
    for _ in $(seq 60); do list_open "$pk_name" && break 2; nap 0.05; done
    echo "note: the list of $1 not open 3 s after a click, clicking again"
  done
  pick_open "$@"
}
pick_open() {  # pick_open <combo> <item text>: the same in a list that is open already
  local line pk_combo=$1 pk_text=$2
  await "item '$2' in the list of $1" 20 eval 'line=$(list_item "$pk_combo" "$pk_text"); [ -n "$line" ]'
  click_at $(echo "$line" | cut -f4-7 | centre)
  await "$1 showing '$2'" 20 eval '! list_open "$pk_combo" && text_is "$pk_combo" "$pk_text"'
}
# keys_in_list <combo> <key>...: opens the list, presses the keys in it, waits for it to close
# (for lists whose wanted item is out of sight when the list opens). <combo> is a name, or
# "text:<pattern>" for an unnamed one found by the text it shows.
keys_in_list() {
  local kl_line kl_pat=${1#text:} kl_owner=$1
  if [ "$1" != "$kl_pat" ]; then
    await "a list showing '$kl_pat'" 20 eval 'kl_line=$(awk -F"\t" -v t="$kl_pat" '"'"'$1 == "w" && $2 == "QComboBox" && $9 == 1 && $11 ~ t { print; exit }'"'"' "$probe"); [ -n "$kl_line" ]'
    kl_owner=$(echo "$kl_line" | cut -f3)
  fi
  local try
  for try in 1 2 3; do
    if [ "$kl_owner" != "$1" ]; then click_at $(echo "$kl_line" | cut -f4-7 | centre); else click_widget "$1"; fi
    for _ in $(seq 60); do list_open "$kl_owner" && break 2; nap 0.05; done
    echo "note: the list of $kl_owner not open 3 s after a click, clicking again"
  done
  shift
  await "the list of $kl_owner open" 20 list_open "$kl_owner"
  nap 0.1
  xdotool key "$@"
  await "the list of $kl_owner closed" 20 eval '! list_open "$kl_owner"'
}
# answer <text pattern> <key>: a message box whose text matches has the keyboard; the key
# answers it and the box is gone.
answer() {
  local an_text=$1 an_id
  await "a message box saying '$1'" "${3:-30}" eval 'msg_text | grep -q -- "$an_text"'
  await "the message box active" 10 eval '[ "$(awk -F"\t" '"'"'$1 == "active" { print $2 }'"'"' "$probe")" = QMessageBox ]'
  an_id=$(msg_id)
  nap 0.1
  xdotool key "$2"
  await "the message box closed" 20 eval '! msg_id | grep -q -x -- "$an_id"'
}
# type_path <path>: into the file dialog's name field once it has the keyboard, checked, then Return.
type_path() {
  await "the file dialog's name field focused" 30 focus_is fileNameEdit
  nap 0.1
  xdotool type --delay 5 "$1"
  local tp_path=$1
  await "the name field holding the path" 10 eval 'text_is fileNameEdit "$tp_path"'
  xdotool key Return
  await "the file dialog closed" 20 eval '! shown fileNameEdit'
}

# download <image list text>: the job into that image, answered until done
download() {
  click_tab pgc1 编程器设置
  [ "$(text_of ImageNumCbb)" = "$1" ] || pick ImageNumCbb "$1"
  local dl_before
  dl_before=$(log_count "镜像数据更新开始")
  click_widget btnSTARTDOWN
  await "the download to start (its first log line)" 30 eval '[ "$(log_count "镜像数据更新开始")" -gt "$dl_before" ] || msg_shown'
  # A ticked data step with no data asks first (No by default): Yes only where the caller says
  # the job is meant to be empty.
  if msg_text | grep -q "没有数据"; then
    [ -n "${dl_empty_ok:-}" ] || fail "the download asked: $(msg_text)"
    answer "没有数据" y
  fi
  # An image already in the slot with programming counts left: overwrite (Yes).
  await "the download to end with a message" 120 msg_shown
  if msg_text | grep -q "是否确定马上覆盖"; then
    answer "是否确定马上覆盖" Return
    await "the download to end with a message" 120 msg_shown
  fi
  msg_text | grep -q "镜像数据已更新完成" || fail "the download ended with: $(msg_text)"
  answer "镜像数据已更新完成" Return
  text_is gProgressGauge 100/100 || fail "the progress bar is at $(text_of gProgressGauge) after the download"
}

# --- The program -----------------------------------------------------------------------------
# Starts it on the emulated programmer's disk file and waits until its window is shown, at
# 1280x720 in the top left corner (or the size given).
start() {
  rm -f "$probe"
  (cd "$work" && PQRSW_EMULATED_PROGRAMMER="$work/disk.img" PQRSW_TEST_PROBE="$probe" ASAN_OPTIONS=detect_leaks=0 \
     exec "$work/exe/pqrsw" >>"$work/pqrsw.log" 2>&1) &
  app=$!
  await "the main window shown" 60 window_shown 'PQRSW'
  resize_window "${1:-1280x720}" "${1:+exact}"
}
# resize_window <w>x<h> [exact]: the main window at that size (or its minimum size, if larger,
# unless exact) in the top left corner
resize_window() {
  local w= size=$1 rw_exact=${2:-}
  await "the main window's X id" 20 eval 'w=$(xdotool search --onlyvisible --pid "$app" --name "PQRSW" 2>/dev/null | head -1); [ -n "$w" ]'
  xdotool windowmove "$w" 0 0 windowsize "$w" "${size%x*}" "${size#*x}"
  await "the main window at 0,0 ${size}" 20 eval 'awk -F"\t" -v s="${size%x*}" -v e="$rw_exact" '"'"'$1 == "window" && $3 == "Form1" && $5 == 0 && ($7 == s || (e == "" && $7 > s)) { f = 1 } END { exit !f }'"'"' "$probe"'
}
# Ends it as the system does at log-out (it saves its settings) and waits for the process to end.
stop() {
  [ -n "$app" ] && kill -0 "$app" 2>/dev/null || fail "the program is not running"
  kill -TERM "$app"
  await "the program to end" 30 eval '! kill -0 "$app" 2>/dev/null'
  wait "$app" 2>/dev/null || true
  app=
}
# waits for the emulated programmer to be found
await_programmer() {
  await "the programmer found" 30 eval '! text_is DEVNameLBL "请插入编程器!" && [ -n "$(text_of DEVNameLBL)" ]'
}

# The first start: no settings yet (asked for twice), then the programmer found.
first_start() {
  step first-start
  start
  answer "文件丢失" Return
  answer "文件丢失" Return
  await_programmer
}
