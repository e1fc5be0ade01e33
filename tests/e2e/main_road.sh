#!/usr/bin/env bash
# The main road in the real program, as a user takes it, under Xvfb with the emulated programmer:
# start (no settings yet), pick a model, open a HEX file on the FLASH page, download into image 3,
# save a project, close; start again (chip, settings and data are back); open the project
# (asked whether to download). Screenshots of every step go to $PQRSW_E2E_SHOTS (or the work
# folder). Checks are made on what the program leaves behind: the emulated disk, the project and
# the settings file (read with python3-xlrd).
#
#   PQRSW_E2E=1 tests/e2e/main_road.sh <build dir>
# Exit 0 passed, 1 failed, 77 skipped (no Xvfb, xdotool or ImageMagick).
set -euo pipefail

build=$(cd "${1:?build dir}" && pwd)
# It drives a real window with fixed pauses: run it on purpose (PQRSW_E2E=1), not on every build.
. "$(dirname "$0")/xvfb_lib.sh"
srec_cat -generate 0 0x400 -repeat-data 0x12 0x34 0x56 0x78 -o "$work/fw.hex" -intel

cell() {  # cell <file> <row> <col>: a cell of sheet 0 as text
  "$py" - "$@" <<'PY'
import sys, xlrd
s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
v = s.cell_value(int(sys.argv[2]), int(sys.argv[3]))
print(int(v) if isinstance(v, float) else v)
PY
}

# 1. First start: no settings file yet, "文件丢失!" twice.
start
shot 01-first-start
xdotool key Return; sleep 0.6; xdotool key Return; sleep 0.6

# 2. The family and a model.
click 165 52
xdotool key Down Return; sleep 1.2
shot 02-model-list
click 372 75 1.5          # SWM181CBT6, the list's second model
shot 03-model-chosen

# 3. A HEX file opened on the FLASH page.
click 221 102             # data page
click 1024 173            # open FLASH file
typefile "$work/fw.hex"
shot 04-flash-opened

# 4. Download into image 3.
click 48 102              # main page
click 855 163 0.6         # image number list
xdotool key Down Down Return; sleep 0.6
click 992 280 8           # download
shot 05-downloaded
xdotool key Return; sleep 0.6
"$py" - "$work/disk.img" <<'PY' || fail "image 3 on the emulated disk holds no image"
import sys
f = open(sys.argv[1], 'rb'); f.seek(0xC000000 + 2 * 0x4100000)
block = f.read(4096)
sys.exit(0 if any(block) else 1)
PY

# 5. A project saved.
click 751 52              # save project
typefile "$work/job"
shot 06-project-saved
xdotool key Return; sleep 0.6
[ -f "$work/job.qzpro328" ] || fail "the project was not saved"
[ "$(cell "$work/job.qzpro328" 1 1)" = SWM181CBT6 ] || fail "the project does not name the model"
[ "$(cell "$work/job.qzpro328" 301 1 | cut -c1-8)" = 12345678 ] || fail "the project does not hold the data"

# 6. Closed and started again: chip, settings and data are back.
stop
[ -f "$work/exe/system32.bck" ] || fail "closing wrote no settings"
start
shot 07-second-start
[ -z "$(xdotool search --name '错误' 2>/dev/null)" ] || fail "the second start showed an error"
stop
[ "$(cell "$work/exe/system32.bck" 1 1)" = SWM181CBT6 ] || fail "the chip did not come back"
[ "$(cell "$work/exe/system32.bck" 300 1)" = 1024 ] || fail "the used length did not come back"
[ "$(cell "$work/exe/system32.bck" 1 3)" = 2 ] || fail "the image number did not come back"

# 7. The project opened: the program asks whether to download it now (answered No).
start
click 628 52              # open project
typefile "$work/job.qzpro328"
shot 08-project-opened
xdotool key Escape; sleep 0.6
stop
echo "PASSED (screenshots in $shots)"
