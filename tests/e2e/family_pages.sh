#!/usr/bin/env bash
# The family pages in the real program under Xvfb with the emulated programmer: projects naming
# an HC32F4, AVR, nRF52, CC25 and PIC model of the shipped databases are opened as a user opens a
# colleague's project, each family's page is set as a user sets it (screenshots of every page),
# the job is downloaded into image 1 and the emulated programmer's oracle decodes the image:
# the page's values must be in it.
#
#   tests/e2e/family_pages.sh <build dir>
# Exit 0 passed, 1 failed, 77 skipped (off CI only: no Xvfb, xdotool, ImageMagick or xlrd).
set -euo pipefail

build=$(cd "${1:?build dir}" && pwd)
. "$(dirname "$0")/xvfb_lib.sh"

srec_cat -generate 0 0x800 -repeat-data 0x11 0x22 0x33 0x44 -o "$work/fw.hex" -intel
# A PIC16F877A file: code, user IDs, the configuration word and two EEPROM bytes.
"$py" - "$work/pic.hex" <<'PY'
import sys
def rec(addr, data):
    b = bytes([len(data), addr >> 8, addr & 0xFF, 0]) + bytes(data)
    return ':' + (b + bytes([(-sum(b)) & 0xFF])).hex().upper() + '\n'
open(sys.argv[1], 'w').write(rec(0, [0x8A, 0x01, 0x00, 0x30]) + rec(0x4000, [0x34, 0x12, 2, 0, 3, 0, 4, 0])
                             + rec(0x400E, [0x3A, 0xFF]) + rec(0x4200, [0xAA, 0x00, 0xBB, 0x00]) + ':00000001FF\n')
PY
for m in HC32F460JETA ATmega328P NRF52832 CC2530F256 PIC16F877A; do
  "$build/tests/e2e_project_maker" "$work/exe" "$m" "$work/fw.hex" "$work/$m.qzpro328" 2>>"$work/maker.log" \
    || fail "no project for $m"
done

# The first start asks for the missing settings file twice.
step first-start
start
answer "文件丢失" Return
answer "文件丢失" Return
await_programmer

open_project() {  # the project, answering No to "download now?"
  click_widget btnOpenPro
  type_path "$work/$1.qzpro328"
  answer . Escape
  await "the project's model chosen" 20 text_is cbb1 "$1"
}
family_download() {  # family_download <what> <flash> <eeprom> <third> <plain>: into image 1, decoded
  download 1号镜像
  shot "$1-downloaded"
  rm -rf "$work/img" && mkdir -p "$work/img"
  "$build/tests/e2e_image_oracle" "$work/disk.img" 0 4 "$2" "$3" "$4" "$5" "$work/img" >"$work/img/checks" \
    || fail "$1: the oracle could not decode the image: $(cat "$work/img/checks")"
  grep -q '^flash crc 1 eeprom crc 1 otprom crc 1' "$work/img/checks" || fail "$1: the image does not check: $(cat "$work/img/checks")"
  grep -q '^channel 0 param 1 key 1 head 1 count 1 enabled 1' "$work/img/checks" || fail "$1: channel A does not check"
}
bytes_at() {  # bytes_at <file> <offset> <count>: hex
  "$py" -c 'import sys; d = open(sys.argv[1], "rb").read(); o = int(sys.argv[2]); print(d[o:o + int(sys.argv[3])].hex())' "$@"
}
expect() {  # expect <what> <actual> <expected>
  [ "$2" = "$3" ] || fail "$1: $2, expected $3"
}

step hc32 "HC32F4: protection level 1 (the sample code appears) and FLASH encryption"
open_project HC32F460JETA
click_tab pgc1 读保护加密配置
pick ComboBox2 一级读保护
pick ComboBox3 加密,FLASH数据暗文存储
shot hc32-page
family_download hc32 524288 0 1024 0
expect "HC32 protection and encryption words" "$(bytes_at "$work/img/flash.bin" 1040 12)" 020418afffffffff63787740
"$py" -c 'import sys; sys.exit(0 if bytes.fromhex("5A17C3E9D02B4F86A1E7390C") in open(sys.argv[1], "rb").read() else 1)' \
  "$work/img/block0.bin" || fail "HC32: the security code is not in the parameter block"

step avr "AVR: the fuse page opened from the fuse summary, CKDIV8 unprogrammed and the lock bits set"
open_project ATmega328P
click_tab pgc1 编程器设置
checked PROchk12 || click_widget PROchk12
await "the fuse step ticked" 20 checked PROchk12
click_widget_any AVR_FuseEdit2
await "the fuse page shown" 20 shown FuseCBB1
shot avr-fuse-page
keys_in_list FuseCBB1 Up Return
await "CKDIV8 unprogrammed" 20 eval '! text_is FuseCBB1 "CKDIV8=已编程(0)"'
# The lock bits lie below the fold of a 720-pixel window: the page is scrolled as a user does.
lb_top() { awk -F'\t' '$1 == "w" && $2 == "QComboBox" && $11 ~ /^LB=11/ { print $5; exit }' "$probe"; }
lb_was=$(lb_top)
wheel_over '^OPT1\.BOOTRST$' 5
await "the lock bits scrolled into view" 20 eval '[ "$(lb_top)" -lt "$lb_was" ]'
keys_in_list "text:^LB=11" Up Up Up Return
shot avr-fuse-page-set
family_download avr 32768 1024 0 0
expect "AVR fuse and lock bytes" "$(bytes_at "$work/img/block0.bin" 2048 4)" e299fffc

step nrf52 "nRF52: reset pin P0.21 connected, APPROTECT disabled"
open_project NRF52832
click_tab pgc1 UICR配置选项
click_widget N52_checkbox1
keys_in_list N52_Cbb1 Up Up Up Up Up Up Up Up Up Up Return
await "the reset pin P0.21" 20 text_has N52_Cbb1 'P0\.21$'
keys_in_list N52_Cbb3 Up Return
shot nrf52-uicr-page
family_download nrf52 524288 0 4096 1
expect "nRF52 UICR PSELRESET and APPROTECT" "$(bytes_at "$work/img/otprom.bin" 512 12)" 15ffff7fffffffffffffffff

step cc25 "CC25: pages 0 and 9 write-protected, the chip locked; leaving the page writes the lock bytes"
open_project CC2530F256
click_tab pgc1 '芯片加密&&页写保护'
click_widget FLCheckBox1
click_widget FLCheckBox10
await "pages 0 and 9 ticked" 20 eval 'checked FLCheckBox1 && checked FLCheckBox10'
shot cc25-lock-page
family_download cc25 262144 0 0 0
expect "CC25 lock bytes" "$(bytes_at "$work/img/flash.bin" 262128 16)" fefdffffffffffffffffffffffffff7f

step pic "PIC: a file with user IDs, configuration word and EEPROM; user ID 2 typed too large is cut"
open_project PIC16F877A
click_tab pgc1 数据编辑选项
click_widget btn2
type_path "$work/pic.hex"
click_tab pgc1 用户ID配置
shot pic-user-id-page
click_widget User_ID2_edt2
await "user ID 2 has the keyboard" 20 focus_is User_ID2_edt2
xdotool key ctrl+a
xdotool type --delay 30 FFFF
await "FFFF typed" 20 text_is User_ID2_edt2 FFFF
xdotool key Tab
shot pic-user-id-warning
answer . Return
await "user ID 2 cut to 3FFF" 20 text_is User_ID2_edt2 3FFF
family_download pic 16384 256 0 0
expect "PIC user IDs" "$(bytes_at "$work/img/block0.bin" 1984 8)" 3412ff3f03000400
expect "PIC configuration word" "$(bytes_at "$work/img/block0.bin" 2048 2)" 3a3f
expect "PIC EEPROM" "$(bytes_at "$work/img/eeprom.bin" 0 2)" aabb

step end
stop
echo "PASSED (screenshots in $shots)"
