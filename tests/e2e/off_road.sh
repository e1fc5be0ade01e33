#!/usr/bin/env bash
# Off the main road, as users go, in the real program under Xvfb with the emulated programmer:
# every family of the family list chosen, a model chosen, a file opened, downloaded and decoded;
# the model list closed with Escape after the family is picked again (the image names the model
# shown, the settings survive a restart); a HEX file with a bad character after a good one (what
# is shown, the used length, the sum and the image agree); the nRF5 FLASH buffer cleared with
# UICR fields set (the UICR stays in the image); the AVR option sum shown is the image's; SIGTERM
# while a message box is open (the process ends, its settings are saved and read back).
#
#   tests/e2e/off_road.sh <build dir>
# Exit 0 passed, 1 failed, 77 skipped (off CI only: no Xvfb, xdotool, ImageMagick or xlrd).
set -euo pipefail

build=$(cd "${1:?build dir}" && pwd)
. "$(dirname "$0")/xvfb_lib.sh"

srec_cat -generate 0 0x400 -repeat-data 0x12 0x34 0x56 0x78 -o "$work/fw.hex" -intel
srec_cat "$work/fw.hex" -intel -o "$work/fw.bin" -binary
# The same data where STM32/GD32 (0x08000000) and STM8 (0x8000) FLASH starts.
srec_cat "$work/fw.bin" -binary -offset 0x08000000 -o "$work/fw-08000000.hex" -intel
srec_cat "$work/fw.bin" -binary -offset 0x8000 -o "$work/fw-8000.hex" -intel
for m in NRF52832 ATmega328P; do
  "$build/tests/e2e_project_maker" "$work/exe" "$m" "$work/fw.hex" "$work/$m.qzpro328" 2>>"$work/maker.log" \
    || fail "no project for $m"
done

number_in() { text_of "$1" | grep -o -E "$2" | head -1; }
# decode <image> <out dir> [plain third [third size]]: the image as the device reads it, with the
# sizes the main page shows
decode() {
  local flash eeprom otprom
  flash=$(number_in DEVLabel1 '[0-9]+'); eeprom=$(number_in DEVLabel3 '[0-9]+'); otprom=${4:-$(number_in DEVLabel5 '[0-9]+')}
  rm -rf "$2" && mkdir -p "$2"
  "$build/tests/e2e_image_oracle" "$work/disk.img" "$1" 1 "$flash" "$eeprom" "${otprom:-0}" "${3:-0}" "$2" >"$2/checks" \
    || fail "the oracle could not decode image $1: $(cat "$2/checks")"
  grep -q '^flash crc 1 eeprom crc 1 otprom crc 1' "$2/checks" || fail "image $1 does not check: $(cat "$2/checks")"
  grep -q '^channel 0 param 1 key 1 head 1 count 1 enabled 1' "$2/checks" || fail "image $1: channel A does not check"
}
# consistent <out dir>: the image's FLASH sum is the sum of its used bytes, and the window shows both
consistent() {
  local used sum shown_sum
  used=$(number_in DEVLabel2 '[0-9]+'); shown_sum=$(( $(number_in DEV3 '0x[0-9A-Fa-f]+') ))
  grep -q "^flash used $used sum $shown_sum\$" "$1/checks" \
    || fail "the window shows $used bytes used, sum $shown_sum; the image $(grep '^flash used' "$1/checks")"
  "$py" - "$1" <<'PY' || fail "the image's FLASH sum is not the sum of its used bytes"
import sys, re
d = sys.argv[1]
m = re.search(r'^flash used (\d+) sum (\d+)$', open(d + '/checks').read(), re.M)
data = open(d + '/flash.bin', 'rb').read()[:int(m.group(1))]
sys.exit(0 if int(m.group(2)) == sum(data) & 0xFFFFFFFF else 1)
PY
}
open_project() {  # the project, answering No to "download now?"
  click_widget btnOpenPro
  type_path "$work/$1.qzpro328"
  answer . Escape
  await "the project's model chosen" 20 text_is cbb1 "$1"
}
open_flash() {  # open_flash <file>: on the data page, with the family's own open button
  click_tab pgc1 数据编辑选项
  local b
  for b in btn2 nRFOpenAllFile nRFOpenAPPFile TICCOpenAPPFile; do
    if shown "$b" && enabled "$b"; then click_widget "$b"; type_path "$1"; return; fi
  done
  fail "no FLASH open button on the data page"
}
used_shown() {  # a label on screen counts used FLASH bytes
  awk -F'\t' '$1 == "w" && $9 == 1 && $11 ~ /^已用[A-Z]+: [1-9]/ { f = 1 } END { exit !f }' "$probe"
}
combo_items() {  # the items of an open list, one a line
  awk -F'\t' -v o="$1" '$1 == "item" && $2 == o { print $8 }' "$probe"
}

step first-start
start
answer "文件丢失" Return
answer "文件丢失" Return
await_programmer

step every-family "each family of the list: a model, a file, a download, the image decoded"
click_widget cbb4
await "the family list open" 20 list_open cbb4
mapfile -t families < <(combo_items cbb4)
xdotool key Escape
await "the family list closed" 20 eval '! list_open cbb4'
[ "${#families[@]}" -ge 1 ] || fail "the family list is empty"
echo "families: ${families[*]}"
n=0
for fam in "${families[@]}"; do
  n=$((n + 1))
  step "family-$n" "$fam"
  pick cbb4 "$fam"
  await "the model list open" 20 list_open cbb1
  model=$(combo_items cbb1 | sed -n 2p)
  [ -n "$model" ] || model=$(combo_items cbb1 | head -1)
  [ -n "$model" ] || fail "$fam: the model list is empty"
  pick_open cbb1 "$model"
  await "$model's FLASH size shown" 20 eval '! text_is DEVLabel1 "FLASH大小: 0 字节"'
  case "$fam" in
    STM32*|GD32*) open_flash "$work/fw-08000000.hex" ;;
    STM8*) open_flash "$work/fw-8000.hex" ;;
    *) open_flash "$work/fw.hex" ;;
  esac
  await "$model: the file's data counted" 20 eval 'used_shown || msg_shown'
  msg_shown && fail "$fam $model: the import said: $(msg_text)"
  shot "family-$n"
  download "$n号镜像"
  case "$fam" in  # nRF5: the UICR bytes (4 KiB) are stored plain in the third region
    *[Nn][Rr][Ff]*) decode $((n - 1)) "$work/fam$n" 1 4096 ;;
    *) decode $((n - 1)) "$work/fam$n" ;;
  esac
  grep -q "^model $model\$" "$work/fam$n/checks" || fail "$fam: the window shows $model, the image names $(grep ^model "$work/fam$n/checks")"
  consistent "$work/fam$n"
done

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
download 20号镜像
decode 19 "$work/esc"
grep -q "^model $shown_model\$" "$work/esc/checks" || fail "the window shows $shown_model, the image names $(grep ^model "$work/esc/checks")"
stop
start
await "the model back" 20 text_is cbb1 "$shown_model"
msg_shown && fail "the start after Escape showed: $(msg_text)"
[ "$(number_in DEVLabel1 '[0-9]+')" = "$flash_size" ] || fail "the FLASH size came back as $(text_of DEVLabel1), was $flash_size"

step bad-hex "a HEX file with a bad character after a good file"
"$py" - "$work/bad.hex" <<'PY'
import sys
def rec(addr, data):
    b = bytes([len(data), addr >> 8, addr & 0xFF, 0]) + bytes(data)
    return ':' + (b + bytes([(-sum(b)) & 0xFF])).hex().upper() + '\n'
good = ''.join(rec(16 * i, [0x20 + i] * 16) for i in range(3))
open(sys.argv[1], 'w').write(good + ':10003000ZZ' + '00' * 15 + 'C0\n:00000001FF\n')
PY
open_flash "$work/fw.hex"
await "the good file's length" 20 text_has DEVLabel8 ": 1024 "
open_flash "$work/bad.hex"
await "the format error reported" 20 eval 'msg_text | grep -q "不符合"'
shot bad-hex
answer "不符合" Return
log_has "导入数据文件成功.*bad.hex" && fail "the failed import was logged as a success"
download 21号镜像
decode 20 "$work/bad"
consistent "$work/bad"

step nrf-clear "nRF52: the FLASH buffer cleared with UICR fields set: the UICR stays"
open_project NRF52832
click_tab pgc1 UICR配置选项
click_widget N52_checkbox1
keys_in_list N52_Cbb1 Up Up Up Up Up Up Up Up Up Up Return
await "the reset pin P0.21" 20 text_has N52_Cbb1 'P0\.21$'
uicr=$(awk -F'\t' '$1 == "w" && $3 == "nRFUICRedt" { print $11 }' "$probe")
click_tab pgc1 数据编辑选项
click_widget nRFClearData
msg_shown && answer . Return
click_tab pgc1 UICR配置选项
await "the UICR kept on its page" 20 eval '[ "$(awk -F"\t" '"'"'$1 == "w" && $3 == "nRFUICRedt" { print $11 }'"'"' "$probe")" = "$uicr" ]'
shot nrf-cleared
download 22号镜像
decode 21 "$work/nrf" 1 4096
"$py" -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.exit(0 if d[512:516] == bytes.fromhex("15ffff7f") else 1)' \
  "$work/nrf/otprom.bin" || fail "the UICR reset pin left the image: $(od -An -tx1 -j512 -N4 "$work/nrf/otprom.bin")"

step avr-sum "AVR: the option sum shown is the image's"
open_project ATmega328P
click_tab pgc1 编程器设置
shown_sum=$(( $(number_in DEV10 '0x[0-9A-Fa-f]+') ))
download 23号镜像
decode 22 "$work/avr"
grep -q "^option sum $shown_sum\$" "$work/avr/checks" || fail "the window shows option sum $shown_sum, the image $(grep '^option' "$work/avr/checks")"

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
stop

echo "PASSED (screenshots in $shots)"
