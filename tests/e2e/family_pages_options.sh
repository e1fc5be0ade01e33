#!/usr/bin/env bash
# The option pages of the families in the real program under Xvfb with the emulated programmer:
# AVR and nRF52 projects of the shipped databases are opened as a user opens a colleague's
# project, the AVR fuse page (reached from the fuse summary, scrolled to the lock bits) and the
# nRF52 UICR page are set as a user sets them (screenshots of every page), the job is
# downloaded into image 1 and the emulated programmer's oracle decodes the image: the page's
# values must be in it.
#
#   tests/e2e/family_pages_options.sh <build dir>
# Exit 0 passed, 1 failed, 77 skipped (off CI only: no Xvfb, xdotool, ImageMagick or xlrd).
set -euo pipefail

build=$(cd "${1:?build dir}" && pwd)
. "$(dirname "$0")/xvfb_lib.sh"
. "$(dirname "$0")/family_pages_lib.sh"
make_projects ATmega328P NRF52832

first_start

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

step end
stop
echo "PASSED (screenshots in $shots)"
