#!/usr/bin/env bash
# Off the main road in the real program under Xvfb with the emulated programmer: the model list
# closed with Escape after the family, the same or another, is picked again (the chip and the
# file opened stay, the image holds them, the settings survive a restart); SIGTERM while the
# model list of another family is open (the next start has the chip and its data); a file larger
# than the FLASH (the image holds what fits, as the box says); SIGTERM while a message box is
# open (the process ends, its settings are saved and read back); a second program started on
# the same settings (it says so and ends, the first goes on).
#
#   tests/e2e/off_road_models.sh <build dir>
# Exit 0 passed, 1 failed, 77 skipped (off CI only: no Xvfb, xdotool, ImageMagick or xlrd).
set -euo pipefail

build=$(cd "${1:?build dir}" && pwd)
. "$(dirname "$0")/xvfb_lib.sh"
. "$(dirname "$0")/off_road_lib.sh"
make_bad_hex

first_start

# image_holds <out dir> <file> <length>: the image's FLASH is the file's first bytes
image_holds() {
  grep -q "^flash used $3 " "$1/checks" || fail "the image's FLASH: $(grep '^flash used' "$1/checks"), expected $3 bytes used"
  cmp -n "$3" "$2" "$1/flash.bin" || fail "the image's FLASH is not the file's first $3 bytes"
}
escape_model_list() {  # escape_model_list <family>: picked again, its model list closed with Escape
  pick cbb4 "$1"
  await "the model list open" 20 list_open cbb1
  xdotool key Escape
  await "the model list closed" 20 eval '! list_open cbb1'
}

step escape-model-list "a file opened; the family, the same or another, picked again and its model list closed with Escape"
pick cbb4 "SWM Family"
await "the model list open" 20 list_open cbb1
pick_open cbb1 SWM320VET7
await "SWM320VET7's FLASH size" 20 eval '! text_is DEVLabel1 "FLASH大小: 0 字节"'
open_flash "$work/fw.hex"
await "the file's data counted" 20 text_has DEVLabel8 ": 1024 "
for family in "SWM Family" "STM32 Family"; do
  escape_model_list "$family"
  await "SWM320VET7 shown again" 20 eval 'text_is cbb1 SWM320VET7 && text_is cbb4 "SWM Family"'
  text_has DEVLabel8 ": 1024 " || fail "after Escape in the model list of $family the FLASH holds $(text_of DEVLabel8)"
done
shot escape-model-list
flash_size=524288  # SWM320VET7's
text_has DEVLabel7 ": $flash_size " || fail "the FLASH size shown is $(text_of DEVLabel7), SWM320VET7's is $flash_size"
download 20号镜像
decode 19 "$work/esc"
grep -q "^model SWM320VET7\$" "$work/esc/checks" || fail "the image names $(grep ^model "$work/esc/checks"), the window SWM320VET7"
image_holds "$work/esc" "$work/fw.bin" 1024
stop
start
await "the model back" 20 text_is cbb1 SWM320VET7
msg_shown && fail "the start after Escape showed: $(msg_text)"
[ "$(number_in DEVLabel1 '[0-9]+')" = "$flash_size" ] || fail "the FLASH size came back as $(text_of DEVLabel1), was $flash_size"

step sigterm-in-model-list "SIGTERM while the model list of another family is open: the next start has the chip and its data"
pick cbb4 "STM32 Family"
await "the model list open" 20 list_open cbb1
kill -TERM "$app"
await "the program to end" 30 eval '! kill -0 "$app" 2>/dev/null'
app=
start
await "the model back" 20 text_is cbb1 SWM320VET7
await "the data back" 20 text_has DEVLabel2 ": 1024 "
msg_shown && fail "the start after SIGTERM in the model list showed: $(msg_text)"

step too-large "a binary file larger than the FLASH: what fits is kept, as the box says, and downloaded"
"$py" -c 'import sys; open(sys.argv[1], "wb").write(bytes((i * 7 + i // 251) & 0xFF for i in range(int(sys.argv[2]) + 16)))' \
  "$work/big.bin" "$flash_size"
open_flash "$work/big.bin"
answer "你所导入的文件太大,已超出SWM320VET7的FLASH容量" Return
await "the file's bytes counted" 20 text_has DEVLabel8 ": $flash_size "
download 21号镜像
decode 20 "$work/big"
image_holds "$work/big" "$work/big.bin" "$flash_size"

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
