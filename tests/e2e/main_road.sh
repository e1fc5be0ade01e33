#!/usr/bin/env bash
# The main road in the real program, as a user takes it, under Xvfb with the emulated programmer:
# start (no settings yet), pick a model, open a HEX file on the FLASH page, download into image 3,
# save a project, close; start again (chip, settings and data are back); open the project
# (asked whether to download); the window at 1024x768 (screenshot kept in the build folder,
# e2e-artefacts). Checks are made on what the program leaves
# behind (the emulated disk decoded as the device would, the project and the settings file read
# with python3-xlrd) and on what it shows.
#
#   tests/e2e/main_road.sh <build dir>
# Exit 0 passed, 1 failed, 77 skipped (off CI only: no Xvfb, xdotool, ImageMagick or xlrd).
# PQRSW_E2E_SHOTS=<folder> keeps the screenshots and the work folder's files there.
set -euo pipefail

build=$(cd "${1:?build dir}" && pwd)
. "$(dirname "$0")/xvfb_lib.sh"

srec_cat -generate 0 0x400 -repeat-data 0x12 0x34 0x56 0x78 -o "$work/fw.hex" -intel
srec_cat "$work/fw.hex" -intel -o "$work/fw.bin" -binary
# What the FLASH holds after the import: SWM18x/19x models have bytes 32-39 cleared.
"$py" -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[32:40] = bytes(8); open(sys.argv[2], "wb").write(d)' \
  "$work/fw.bin" "$work/fw-swm18.bin"

cell() {  # cell <file> <row> <col>: a cell of sheet 0 as text
  "$py" - "$@" <<'PY'
import sys, xlrd
s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
v = s.cell_value(int(sys.argv[2]), int(sys.argv[3]))
print(int(v) if isinstance(v, float) else v)
PY
}
number_in() { text_of "$1" | grep -o -E "$2" | head -1; }
bytesum() { "$py" -c 'import sys; print(sum(open(sys.argv[1], "rb").read()))' "$1"; }

# decode <image> <out dir>: the image as the device reads it, with the sizes the window shows
decode() {
  local flash eeprom otprom
  flash=$(number_in DEVLabel1 '[0-9]+'); eeprom=$(number_in DEVLabel3 '[0-9]+'); otprom=$(number_in DEVLabel5 '[0-9]+')
  rm -rf "$2" && mkdir -p "$2"
  "$build/tests/e2e_image_oracle" "$work/disk.img" "$1" 1 "$flash" "$eeprom" "$otprom" 0 "$2" >"$2/checks" \
    || fail "the oracle could not decode image $1: $(cat "$2/checks")"
  grep -q '^flash crc 1 eeprom crc 1 otprom crc 1' "$2/checks" || fail "image $1 does not check: $(cat "$2/checks")"
  grep -q '^channel 0 param 1 key 1 head 1 count 1 enabled 1' "$2/checks" || fail "image $1: channel A does not check"
}
expect_image_holds() {  # expect_image_holds <out dir> <model> <flash file>: every byte, used length, sum
  local dir=$1 model=$2 data=$3 n sum
  n=$(stat -c %s "$data"); sum=$(bytesum "$data")
  grep -q "^model $model\$" "$dir/checks" || fail "the image names $(grep ^model "$dir/checks"), expected $model"
  grep -q "^flash used $n sum $sum\$" "$dir/checks" || fail "image FLASH: $(grep '^flash' "$dir/checks" | tail -1), expected used $n sum $sum"
  cmp -n "$n" "$data" "$dir/flash.bin" || fail "the image's FLASH differs from the file"
  "$py" -c 'import sys; d = open(sys.argv[1], "rb").read()[int(sys.argv[2]):]; sys.exit(0 if d.count(0xFF) == len(d) else 1)' \
    "$dir/flash.bin" "$n" || fail "the image's FLASH is not erased after the file's data"
}

step first-start "no settings yet: the missing file is reported twice"
start
shot 01-first-start
answer "文件丢失" Return
answer "文件丢失" Return

step model "the family and a model"
pick cbb4 "SWM Family"
await "the model list open" 20 list_open cbb1
shot 02-model-list
pick_open cbb1 SWM181CBT6
await "the chip's FLASH size shown" 20 eval '! text_is DEVLabel1 "FLASH大小: 0 字节"'
shot 03-model-chosen
await_programmer

step open-hex "a HEX file opened on the FLASH page"
click_tab pgc1 数据编辑选项
click_widget btn2
type_path "$work/fw.hex"
await "the used length of the file" 20 text_has DEVLabel8 ": 1024 "
sum=$(bytesum "$work/fw-swm18.bin")
[ "$(( $(number_in Melb3 '0x[0-9A-Fa-f]+') ))" = "$sum" ] || fail "the window shows $(text_of Melb3), the data's sum is $sum"
shot 04-flash-opened

step download "into image 3"
download 3号镜像
shot 05-downloaded
decode 2 "$work/img3"
expect_image_holds "$work/img3" SWM181CBT6 "$work/fw-swm18.bin"

step save-project "a project saved"
click_widget btnSavePro
type_path "$work/job"
await "the project written" 20 file_written "$work/job.qzpro328"
await "the save reported" 20 msg_shown
answer . Return
[ "$(cell "$work/job.qzpro328" 1 1)" = SWM181CBT6 ] || fail "the project does not name the model"
"$py" - "$work/job.qzpro328" "$work/fw-swm18.bin" <<'PY' || fail "the project's FLASH rows do not hold the file"
import sys, xlrd
s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
want = open(sys.argv[2], 'rb').read()
used = int(s.cell_value(300, 1))
rows = []
r = 301
while r < s.nrows and s.cell_type(r, 1) == xlrd.XL_CELL_TEXT and s.cell_value(r, 1):
    rows.append(s.cell_value(r, 1)); r += 1
got = bytes.fromhex(''.join(rows))
if used != len(want) or got[:used] != want:
    print('used', used, 'rows', len(rows), 'bytes', len(got)); sys.exit(1)
PY

step restart "closed and started again: chip, settings and data are back"
stop
file_written "$work/exe/system32.bck" || fail "closing wrote no settings"
start
shot 07-second-start
await "the chip back" 20 text_is cbb1 SWM181CBT6
await "the data back" 20 text_has DEVLabel2 ": 1024 "
msg_shown && fail "the second start showed: $(msg_text)"
stop
[ "$(cell "$work/exe/system32.bck" 1 1)" = SWM181CBT6 ] || fail "the chip did not come back"
[ "$(cell "$work/exe/system32.bck" 300 1)" = 1024 ] || fail "the used length did not come back"
[ "$(cell "$work/exe/system32.bck" 1 3)" = 2 ] || fail "the image number did not come back"

step open-project "the project opened: asked whether to download it now (No)"
start
click_widget btnOpenPro
type_path "$work/job.qzpro328"
await "the download question" 30 msg_shown
shot 08-project-opened
answer . Escape
text_is cbb1 SWM181CBT6 || fail "the project's model is not chosen: $(text_of cbb1)"

step small-screen "the window at 1024x768"
resize_window 1024x768 exact
click_tab pgc1 编程器设置
shot 11-1024x768
mkdir -p "$build/e2e-artefacts"
import -window root "$build/e2e-artefacts/main_road-1024x768.png" || fail "no screenshot of the window at 1024x768"
stop

echo "PASSED (screenshots in $shots)"
