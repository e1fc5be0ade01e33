# Shared by the family-page scripts (family_pages_*.sh): sourced after xvfb_lib.sh. Makes the
# FLASH file, and gives the helpers that make and open the projects, download a job into image 1
# and read the image the emulated programmer's oracle decoded.

srec_cat -generate 0 0x800 -repeat-data 0x11 0x22 0x33 0x44 -o "$work/fw.hex" -intel

# make_projects <model>...: a project of each model with fw.hex, as $work/<model>.qzpro328
make_projects() {  # in one run of the maker
  local m args=()
  for m in "$@"; do args+=("$m" "$work/$m.qzpro328"); done
  "$build/tests/e2e_project_maker" "$work/exe" "$1" "$work/fw.hex" "${args[@]:1}" 2>>"$work/maker.log" \
    || fail "no projects for $*: $(tail -3 "$work/maker.log")"
}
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
