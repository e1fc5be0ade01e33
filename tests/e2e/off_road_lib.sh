# Shared by the off-road scripts (off_road_*.sh): sourced after xvfb_lib.sh. Makes the FLASH
# files, and gives the helpers that open files and projects and check the downloaded images.

srec_cat -generate 0 0x400 -repeat-data 0x12 0x34 0x56 0x78 -o "$work/fw.hex" -intel
srec_cat "$work/fw.hex" -intel -o "$work/fw.bin" -binary
# The same data where STM32/GD32 (0x08000000) and STM8 (0x8000) FLASH starts.
srec_cat "$work/fw.bin" -binary -offset 0x08000000 -o "$work/fw-08000000.hex" -intel
srec_cat "$work/fw.bin" -binary -offset 0x8000 -o "$work/fw-8000.hex" -intel

# make_projects <model>...: a project of each model with fw.hex, as $work/<model>.qzpro328
make_projects() {  # in one run of the maker
  local m args=()
  for m in "$@"; do args+=("$m" "$work/$m.qzpro328"); done
  "$build/tests/e2e_project_maker" "$work/exe" "$1" "$work/fw.hex" "${args[@]:1}" 2>>"$work/maker.log" \
    || fail "no projects for $*: $(tail -3 "$work/maker.log")"
}
# make_bad_hex: $work/bad.hex, three good records, then one with a bad character
make_bad_hex() {
  "$py" - "$work/bad.hex" <<'PY'
import sys
def rec(addr, data):
    b = bytes([len(data), addr >> 8, addr & 0xFF, 0]) + bytes(data)
    return ':' + (b + bytes([(-sum(b)) & 0xFF])).hex().upper() + '\n'
good = ''.join(rec(16 * i, [0x20 + i] * 16) for i in range(3))
open(sys.argv[1], 'w').write(good + ':10003000ZZ' + '00' * 15 + 'C0\n:00000001FF\n')
PY
}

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
