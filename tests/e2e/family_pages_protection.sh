#!/usr/bin/env bash
# The protection pages of the families in the real program under Xvfb with the emulated
# programmer: HC32F4 and CC25 projects of the shipped databases are opened as a user opens a
# colleague's project, the read protection, encryption and lock pages are set as a user sets
# them (screenshots of every page), the job is downloaded into image 1 and the emulated
# programmer's oracle decodes the image: the page's values must be in it.
#
#   tests/e2e/family_pages_protection.sh <build dir>
# Exit 0 passed, 1 failed, 77 skipped (off CI only: no Xvfb, xdotool, ImageMagick or xlrd).
set -euo pipefail

build=$(cd "${1:?build dir}" && pwd)
. "$(dirname "$0")/xvfb_lib.sh"
. "$(dirname "$0")/family_pages_lib.sh"
make_projects HC32F460JETA CC2530F256

first_start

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

step cc25 "CC25: pages 0 and 9 write-protected, the chip locked; leaving the page writes the lock bytes"
open_project CC2530F256
click_tab pgc1 '芯片加密&&页写保护'
click_widget FLCheckBox1
click_widget FLCheckBox10
await "pages 0 and 9 ticked" 20 eval 'checked FLCheckBox1 && checked FLCheckBox10'
shot cc25-lock-page
family_download cc25 262144 0 0 0
expect "CC25 lock bytes" "$(bytes_at "$work/img/flash.bin" 262128 16)" fefdffffffffffffffffffffffffff7f

step end
stop
echo "PASSED (screenshots in $shots)"
