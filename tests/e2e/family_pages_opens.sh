#!/usr/bin/env bash
# FLASH files opened after a family's protection was set, and a model changed with data loaded,
# in the real program under Xvfb with the emulated programmer: the LPC page shows the CRP word
# the data holds (a word that is no level shown as such), a file that changes the HC32F4, TI CC or
# nRF52 protection choice says so in one box and in the open's log line, a model change says what
# it cleared, and a job whose FLASH step has no data asks first (No by default). Each download is
# decoded by the emulated programmer's oracle: the image holds what the page shows.
#
#   tests/e2e/family_pages_opens.sh <build dir>
# Exit 0 passed, 1 failed, 77 skipped (off CI only: no Xvfb, xdotool, ImageMagick or xlrd).
set -euo pipefail

build=$(cd "${1:?build dir}" && pwd)
. "$(dirname "$0")/xvfb_lib.sh"
. "$(dirname "$0")/family_pages_lib.sh"
make_projects LPC1768 HC32F460JETA CC2530F256 NRF52832

# 2 KiB files: <name> <offset> <hex bytes> written over the pattern 11 22 33 44
patched() {
  "$py" - "$work/$1.hex" "$2" "$3" <<'PY'
import sys
data = bytearray(bytes([0x11, 0x22, 0x33, 0x44]) * 512)
at, patch = int(sys.argv[2], 0), bytes.fromhex(sys.argv[3])
data[at:at + len(patch)] = patch
with open(sys.argv[1], 'w') as f:
    for a in range(0, len(data), 16):
        rec = bytes([16, a >> 8, a & 0xFF, 0]) + data[a:a + 16]
        f.write(':' + (rec + bytes([(-sum(rec)) & 0xFF])).hex().upper() + '\n')
    f.write(':00000001FF\n')
PY
}
patched lpc-nolevel 0x2FC acadaeaf
patched lpc-crp1 0x2FC 78563412
patched hc32-open 1040 ffffffffffffffffffffffffffff
open_with() {  # open_with <button> <file>
  click_tab pgc1 数据编辑选项
  click_widget "$1"
  type_path "$2"
}
said() {  # said <what>: the box naming the change, answered; the open's log line says it too
  await "$1: the box" 30 eval 'msg_text | grep -q "读保护设置已按文件内容改为"'
  shot "$1-box"
  answer "读保护设置已按文件内容改为" Return
  click_tab pgc1 编程器设置
  await "$1: the open's log line saying the change" 20 log_has "导入数据文件成功.*读保护设置已按文件内容改为"
}

first_start

step lpc-a "LPC: CRP1 chosen, then a file whose CRP word is no level"
open_project LPC1768
click_tab pgc1 芯片读保护
pick ComboBox1 'CRP1(一级读保护)'
open_with btn2 "$work/lpc-nolevel.hex"
said lpc-a
click_tab pgc1 芯片读保护
await "the page shows no level" 20 eval '[ "$(combo_index ComboBox1)" = -1 ]'
shot lpc-a-page
family_download lpc-a 524288 0 0 0
expect "LPC word of a file that is no level" "$(bytes_at "$work/img/flash.bin" 764 4)" acadaeaf

step lpc-b "LPC: readable chosen, then a file holding the CRP1 word"
click_tab pgc1 芯片读保护
pick ComboBox1 '无读保护,数据可读'
open_with btn2 "$work/lpc-crp1.hex"
said lpc-b
click_tab pgc1 芯片读保护
await "the page shows CRP1" 20 text_is ComboBox1 'CRP1(一级读保护)'
shot lpc-b-page
family_download lpc-b 524288 0 0 0
expect "LPC CRP1 word" "$(bytes_at "$work/img/flash.bin" 764 4)" 78563412

step hc32 "HC32F4: level 1 and encryption, then a file without protection words"
open_project HC32F460JETA
click_tab pgc1 读保护加密配置
pick ComboBox2 一级读保护
pick ComboBox3 加密,FLASH数据暗文存储
open_with btn2 "$work/hc32-open.hex"
said hc32
click_tab pgc1 读保护加密配置
await "the page shows no protection" 20 text_is ComboBox2 无读保护,数据可读
shot hc32-page
family_download hc32 524288 0 1024 0
expect "HC32 words as the page shows them" "$(bytes_at "$work/img/flash.bin" 1040 12)" ffffffffffffffffffffffff

step cc25 "CC25: pages 0 and 9 write-protected, then an application file"
open_project CC2530F256
click_tab pgc1 '芯片加密&&页写保护'
click_widget FLCheckBox1
click_widget FLCheckBox10
await "pages 0 and 9 ticked" 20 eval 'checked FLCheckBox1 && checked FLCheckBox10'
open_with TICCOpenAPPFile "$work/fw.hex"
said cc25
click_tab pgc1 '芯片加密&&页写保护'
await "the page boxes cleared" 20 eval '! checked FLCheckBox1 && ! checked FLCheckBox10'
shot cc25-page
family_download cc25 262144 0 0 0
expect "CC25 lock bytes as the page shows them" "$(bytes_at "$work/img/flash.bin" 262128 15)" ffffffffffffffffffffffffffffff

step nrf52 "nRF52: APPROTECT Disable, then an application without the page-erase step"
open_project NRF52832
click_tab pgc1 UICR配置选项
keys_in_list N52_Cbb3 Up Return
await "APPROTECT Disable" 20 text_has N52_Cbb3 '^Disable'
if checked PROchk3; then click_tab pgc1 编程器设置; click_widget PROchk3; fi
await "the page-erase step unticked" 20 eval '! checked PROchk3'
open_with nRFOpenAPPFile "$work/fw.hex"
said nrf52
click_tab pgc1 UICR配置选项
await "APPROTECT Enable shown" 20 text_has N52_Cbb3 '^Enable'
shot nrf52-page
family_download nrf52 524288 0 4096 1

step model "a model change with a file loaded, then a download with no FLASH data"
pick cbb4 "SWM Family"
await "the model list open" 20 list_open cbb1
pick_open cbb1 SWM320VET7
open_with btn2 "$work/fw.hex"
pick cbb4 "SWM Family"
await "the model list open" 20 list_open cbb1
pick_open cbb1 SWM341RET7
click_tab pgc1 编程器设置
await "the log saying what was cleared" 20 log_has "原有数据已清空:FLASH(fw.hex,2048字节)"
shot model-changed
click_tab pgc1 编程器设置
click_widget btnSTARTDOWN
await "the question" 20 eval 'msg_text | grep -q "没有数据"'
shot model-question
answer "没有数据" Return
await "the download refused" 20 log_has "下载已取消"
msg_shown && fail "after No: $(msg_text)"

step end
stop
echo "PASSED (screenshots in $shots)"
