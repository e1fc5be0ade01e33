#!/usr/bin/env bash
# Off the main road in the real program under Xvfb with the emulated programmer: the families
# of the family list, each chosen with a model, a file opened, downloaded and the image decoded
# (what the window shows and the image agree). The list is shared out among groups that run
# side by side: group <k> of <n> takes the families k, k + n, k + 2n, ... of the list.
#
#   tests/e2e/off_road_families.sh <build dir> [<k> <n>]
# Exit 0 passed, 1 failed, 77 skipped (off CI only: no Xvfb, xdotool, ImageMagick or xlrd).
set -euo pipefail

build=$(cd "${1:?build dir}" && pwd)
group=${2:-1} groups=${3:-1}
. "$(dirname "$0")/xvfb_lib.sh"
. "$(dirname "$0")/off_road_lib.sh"

first_start

step every-family "the families of group $group of $groups: a model, a file, a download, the image decoded"
click_widget cbb4
await "the family list open" 20 list_open cbb4
mapfile -t families < <(combo_items cbb4)
xdotool key Escape
await "the family list closed" 20 eval '! list_open cbb4'
[ "${#families[@]}" -ge "$groups" ] || fail "the family list has ${#families[@]} families, fewer than the $groups groups"
echo "families: ${families[*]}"
n=0
for fam in "${families[@]}"; do
  n=$((n + 1))
  [ $(( (n - 1) % groups + 1 )) -eq "$group" ] || continue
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
  # A file that changes the family's protection choice (TI CC lock bytes, nRF APPROTECT, an LPC
  # CRP word) says so in one box: answered; any other box is a fault.
  if msg_shown && msg_text | grep -q "读保护设置已按文件内容改为"; then
    shot "family-$n-protection-changed"
    answer "读保护设置已按文件内容改为" Return
  fi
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
stop

echo "PASSED (screenshots in $shots)"
