#!/usr/bin/env bash
# The PIC pages in the real program under Xvfb with the emulated programmer: a PIC16F877A project
# of the shipped databases is opened as a user opens a colleague's project, a file with user
# IDs, a configuration word and EEPROM bytes is opened on its data page, a user ID typed too
# large is cut (screenshots of every page), the job is downloaded into image 1 and the emulated
# programmer's oracle decodes the image: the file's and the page's values must be in it.
#
#   tests/e2e/family_pages_pic.sh <build dir>
# Exit 0 passed, 1 failed, 77 skipped (off CI only: no Xvfb, xdotool, ImageMagick or xlrd).
set -euo pipefail

build=$(cd "${1:?build dir}" && pwd)
. "$(dirname "$0")/xvfb_lib.sh"
. "$(dirname "$0")/family_pages_lib.sh"
make_projects PIC16F877A
# A PIC16F877A file: code, user IDs, the configuration word and two EEPROM bytes.
"$py" - "$work/pic.hex" <<'PY'
import sys
def rec(addr, data):
    b = bytes([len(data), addr >> 8, addr & 0xFF, 0]) + bytes(data)
    return ':' + (b + bytes([(-sum(b)) & 0xFF])).hex().upper() + '\n'
open(sys.argv[1], 'w').write(rec(0, [0x8A, 0x01, 0x00, 0x30]) + rec(0x4000, [0x34, 0x12, 2, 0, 3, 0, 4, 0])
                             + rec(0x400E, [0x3A, 0xFF]) + rec(0x4200, [0xAA, 0x00, 0xBB, 0x00]) + ':00000001FF\n')
PY

first_start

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
