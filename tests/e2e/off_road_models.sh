#!/usr/bin/env bash
# Off the main road in the real program under Xvfb with the emulated programmer: the model list
# closed with Escape after the family is picked again (the image names the model shown, the
# settings survive a restart); SIGTERM while a message box is open (the process ends, its
# settings are saved and read back); a second program started on the same settings (it says
# so and ends, the first goes on).
#
#   tests/e2e/off_road_models.sh <build dir>
# Exit 0 passed, 1 failed, 77 skipped (off CI only: no Xvfb, xdotool, ImageMagick or xlrd).
set -euo pipefail

build=$(cd "${1:?build dir}" && pwd)
. "$(dirname "$0")/xvfb_lib.sh"
. "$(dirname "$0")/off_road_lib.sh"
make_bad_hex

first_start

step escape-model-list "the family picked again, the model list closed with Escape"
pick cbb4 "SWM Family"
await "the model list open" 20 list_open cbb1
pick_open cbb1 SWM320VET7
await "SWM320VET7's FLASH size" 20 eval '! text_is DEVLabel1 "FLASH大小: 0 字节"'
pick cbb4 "SWM Family"
await "the model list open" 20 list_open cbb1
xdotool key Escape
await "the model list closed" 20 eval '! list_open cbb1'
shown_model=$(text_of cbb1)
shot escape-model-list
[ -n "$shown_model" ] || fail "no model shown after Escape"
flash_size=$(number_in DEVLabel1 '[0-9]+')
dl_empty_ok=1 download 20号镜像
decode 19 "$work/esc"
grep -q "^model $shown_model\$" "$work/esc/checks" || fail "the window shows $shown_model, the image names $(grep ^model "$work/esc/checks")"
stop
start
await "the model back" 20 text_is cbb1 "$shown_model"
msg_shown && fail "the start after Escape showed: $(msg_text)"
[ "$(number_in DEVLabel1 '[0-9]+')" = "$flash_size" ] || fail "the FLASH size came back as $(text_of DEVLabel1), was $flash_size"

step sigterm-in-box "SIGTERM while a message box is open: the process ends, settings saved and read back"
model=$(text_of cbb1)
rm -f "$work/exe/system32.bck"
open_flash "$work/bad.hex"
await "a message box" 20 msg_shown
kill -TERM "$app"
await "the program to end" 30 eval '! kill -0 "$app" 2>/dev/null'
app=
[ -f "$work/exe/system32.bck" ] || fail "the settings were not saved"
start
await "the model back" 20 text_is cbb1 "$model"
msg_shown && fail "the start after SIGTERM showed: $(msg_text)"

step second-program "a second program on the same settings says so and ends; the first goes on"
probe2=$work/probe2.txt
(cd "$work" && PQRSW_EMULATED_PROGRAMMER="$work/disk.img" PQRSW_TEST_PROBE="$probe2" ASAN_OPTIONS=detect_leaks=0 \
   exec "$work/exe/pqrsw" >>"$work/pqrsw2.log" 2>&1) &
second=$!
await "the second program's box" 60 eval 'awk -F"\t" '"'"'$1 == "msg" && index($3, "另一个PQRSW程序正在使用同一个设置文件") { f = 1 } END { exit !f }'"'"' "$probe2" 2>/dev/null'
await "the second program's box active" 10 eval '[ "$(awk -F"\t" '"'"'$1 == "active" { print $2 }'"'"' "$probe2")" = QMessageBox ]'
shot second-program
awk -F'\t' '$1 == "window" && $9 ~ "PQRSW" { f = 1 } END { exit !f }' "$probe2" && fail "the second program showed its main window"
sleep 0.1
xdotool key Return
await "the second program to end" 30 eval '! kill -0 "$second" 2>/dev/null'
second_status=0
wait "$second" || second_status=$?
[ "$second_status" = 1 ] || fail "the second program ended with status $second_status"
kill -0 "$app" 2>/dev/null || fail "the first program ended with the second"
stop

echo "PASSED (screenshots in $shots)"
