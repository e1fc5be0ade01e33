#!/usr/bin/env bash
# The family pages in the real program under Xvfb with the emulated programmer: projects naming
# an HC32F4, AVR, nRF52, CC25 and PIC model of the shipped databases are opened as a user opens a
# colleague's project, each family's page is set as a user sets it (screenshots of every page),
# the job is downloaded into image 1 and the emulated programmer's oracle decodes the image:
# the page's values must be in it.
#
#   PQRSW_E2E=1 tests/e2e/family_pages.sh <build dir>
# Exit 0 passed, 1 failed, 77 skipped (no Xvfb, xdotool or ImageMagick).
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
start
xdotool key Return; sleep 0.6; xdotool key Return; sleep 0.6

open_project() {  # the project, answering No to "download now?"
  click 628 52
  typefile "$work/$1.qzpro328"
  sleep 1
  xdotool key Escape; sleep 0.8
}
download() {  # into image 1, then the image as the device would read it back
  click 48 102 0.6          # main page
  rm -rf "$work/img" && mkdir -p "$work/img"
  click 995 280 3
  # An image already in the slot: the program asks whether to overwrite it (Yes).
  if xdotool search --name '^提示$' >/dev/null 2>&1; then xdotool key Return; fi
  sleep 10
  shot "$1-downloaded"
  xdotool key Return; sleep 0.6
  "$build/tests/e2e_image_oracle" "$work/disk.img" 0 4 "$2" "$3" "$4" "$5" "$work/img" >"$work/img/checks"
  grep -q '^flash crc 1 eeprom crc 1 otprom crc 1' "$work/img/checks" || fail "$1: the image does not check: $(cat "$work/img/checks")"
  grep -q '^channel 0 param 1 key 1 head 1 count 1 enabled 1' "$work/img/checks" || fail "$1: channel A does not check"
}
bytes_at() {  # bytes_at <file> <offset> <count>: hex
  "$py" -c 'import sys; d = open(sys.argv[1], "rb").read(); o = int(sys.argv[2]); print(d[o:o + int(sys.argv[3])].hex())' "$@"
}
expect() {  # expect <what> <actual> <expected>
  [ "$2" = "$3" ] || fail "$1: $2, expected $3"
}

# HC32F4: protection level 1 (the sample code appears) and FLASH encryption.
open_project HC32F460JETA
click 240 102               # 读保护加密配置
click 316 134 0.6; xdotool key Down Return; sleep 0.6
click 537 207 0.6; xdotool key Down Return; sleep 0.6
shot hc32-page
download hc32 524288 0 1024 0
expect "HC32 protection and encryption words" "$(bytes_at "$work/img/flash.bin" 1040 12)" 020418afffffffff63787740
"$py" -c 'import sys; sys.exit(0 if bytes.fromhex("5A17C3E9D02B4F86A1E7390C") in open(sys.argv[1], "rb").read() else 1)' \
  "$work/img/block0.bin" || fail "HC32: the security code is not in the parameter block"

# AVR: the fuse page opened from the fuse summary, CKDIV8 unprogrammed and the lock bits set.
open_project ATmega328P
click 36 464 0.5            # 熔丝位写入并校验
click 460 411 1             # the fuse summary opens the fuse page
shot avr-fuse-page
click 446 180 0.6; xdotool key Up Return; sleep 0.6
click 456 624 0.6; xdotool key Up Up Up Return; sleep 0.6
shot avr-fuse-page-set
download avr 32768 1024 0 0
expect "AVR fuse and lock bytes" "$(bytes_at "$work/img/block0.bin" 2048 4)" e299fffc

# nRF52: reset pin P0.21 connected, APPROTECT disabled.
open_project NRF52832
click 237 102               # UICR配置选项
click 851 173 0.5
click 640 173 0.6; xdotool key Up Up Up Up Up Up Up Up Up Up Return; sleep 0.5
click 640 229 0.6; xdotool key Up Return; sleep 0.6
shot nrf52-uicr-page
download nrf52 524288 0 4096 1
expect "nRF52 UICR PSELRESET and APPROTECT" "$(bytes_at "$work/img/otprom.bin" 512 12)" 15ffff7fffffffffffffffff

# CC25: pages 0 and 9 write-protected, the chip locked; leaving the page writes the lock bytes.
open_project CC2530F256
click 250 102               # 芯片加密&页写保护
click 47 241 0.3
click 47 520 0.3
shot cc25-lock-page
download cc25 262144 0 0 0
expect "CC25 lock bytes" "$(bytes_at "$work/img/flash.bin" 262128 16)" fefdffffffffffffffffffffffffff7f

# PIC: a file with user IDs, configuration word and EEPROM opened on the data page shows the
# user-ID page; user ID 2 typed too large is cut to 3FFF with the warning.
open_project PIC16F877A
click 221 102               # 数据编辑选项
click 1024 173
typefile "$work/pic.hex"
click 312 102               # 用户ID配置
shot pic-user-id-page
xdotool mousemove 126 162 click --repeat 3 1; sleep 0.3
xdotool type --delay 30 FFFF; xdotool key Tab; sleep 1
shot pic-user-id-warning
xdotool key Return; sleep 0.5
download pic 16384 256 0 0
expect "PIC user IDs" "$(bytes_at "$work/img/block0.bin" 1984 8)" 3412ff3f03000400
expect "PIC configuration word" "$(bytes_at "$work/img/block0.bin" 2048 2)" 3a3f
expect "PIC EEPROM" "$(bytes_at "$work/img/eeprom.bin" 0 2)" aabb

stop
echo "PASSED (screenshots in $shots)"
