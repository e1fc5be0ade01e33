#!/usr/bin/env bash
# Off the main road in the real program under Xvfb with the emulated programmer, with the data:
# a HEX file with a bad character after a good one (what is shown, the used length, the sum and
# the image agree); the nRF5 FLASH buffer cleared with UICR fields set (the UICR stays in the
# image); the AVR option sum shown is the image's.
#
#   tests/e2e/off_road_data.sh <build dir>
# Exit 0 passed, 1 failed, 77 skipped (off CI only: no Xvfb, xdotool, ImageMagick or xlrd).
set -euo pipefail

build=$(cd "${1:?build dir}" && pwd)
. "$(dirname "$0")/xvfb_lib.sh"
. "$(dirname "$0")/off_road_lib.sh"
make_projects NRF52832 ATmega328P
make_bad_hex

first_start

step bad-hex "a HEX file with a bad character after a good file"
pick cbb4 "SWM Family"
await "the model list open" 20 list_open cbb1
pick_open cbb1 SWM320VET7
await "SWM320VET7's FLASH size" 20 eval '! text_is DEVLabel1 "FLASH大小: 0 字节"'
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
dl_empty_ok=1 download 22号镜像  # the FLASH was cleared on purpose: asked, answered Yes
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
stop

echo "PASSED (screenshots in $shots)"
