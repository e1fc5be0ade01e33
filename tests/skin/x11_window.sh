#!/usr/bin/env bash
# The skinned window as the X server sees it, in the real program under Xvfb: the window region
# cut from the skin's key colour reaches the server as the window's shape (rounded title
# corners), it follows a resize, and a message box comes up skinned (shaped, a dark title
# strip over its light client area) and is closed by a real click on its title button.
# (xwininfo -shape prints only the extents of a shape, which stay the whole window when only
# corner pixels are cut away; x_shape.py reads the rectangles themselves.)
#
#   tests/skin/x11_window.sh <build dir>
# Exit 0 passed, 1 failed, 77 skipped (off CI only: no Xvfb, xdotool, ImageMagick or xlrd).
set -euo pipefail

build=$(cd "${1:?build dir}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/xvfb_lib.sh"

# shape_holds <window id> <x> <y>: the point (window coordinates) is inside the window's shape
shape_holds() {
  "$py" "$here/x_shape.py" "$1" | awk -v x="$2" -v y="$3" \
    '$1 <= x && x < $1 + $3 && $2 <= y && y < $2 + $4 { f = 1 } END { exit !f }'
}
geometry() {  # geometry <window id>: sets X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1")"
}
# luma <png> <x> <y>: brightness 0..255 of one pixel
luma() {
  convert "$1" -crop "1x1+$2+$3" +repage -format '%[fx:int(255*(0.299*r+0.587*g+0.114*b)+0.5)]' info:
}
# settle <seconds> <command...>: polls until the command succeeds, for at most the seconds times
# the patience factor (a window's shape and paint follow its map or resize a moment later); the
# status is the command's last. The checks after it give the verdict.
settle() {
  local limit=$(( $1 * ${PQRSW_E2E_PATIENCE:-5} )) start=$EPOCHREALTIME; shift
  until "$@"; do
    awk -v a="$start" -v b="$EPOCHREALTIME" -v l="$limit" 'BEGIN { exit !(b - a > l) }' && return 1
    sleep 0.1
  done
}
shape_fault() {  # shape_fault <window id>: what is wrong with its shape (nothing: corners cut, the rest whole)
  geometry "$1"
  if [ "$("$py" "$here/x_shape.py" "$1" | wc -l)" -le 1 ]; then echo "has no shape but its full rectangle"
  elif shape_holds "$1" 0 0; then echo "its top-left corner pixel is inside the shape"
  elif shape_holds "$1" $((WIDTH - 1)) 0; then echo "its top-right corner pixel is inside the shape"
  elif ! shape_holds "$1" $((WIDTH / 2)) 0; then echo "the middle of its top edge is cut away"
  elif ! shape_holds "$1" $((WIDTH / 2)) $((HEIGHT / 2)); then echo "its middle is cut away"
  elif ! shape_holds "$1" 0 $((HEIGHT - 1)); then echo "its bottom-left corner is cut away (the bottom border is opaque)"
  fi
}
expect_shaped() {  # expect_shaped <window id> <what>: corners cut, the rest whole
  local es_id=$1 fault
  settle 20 eval '[ -z "$(shape_fault "$es_id")" ]' || true
  fault=$(shape_fault "$1")
  [ -z "$fault" ] || fail "$2: $fault"
  geometry "$1"
}
# title_dark, client_light <png>: the message box's title strip dark, its client area beneath it
# light (bx, by, bw, bh its place and size)
title_dark() { [ "$(luma "$1" $((bx + 10)) $((by + 12)))" -lt 110 ]; }
client_light() { [ "$(luma "$1" $((bx + bw / 2)) $((by + bh - 8)))" -gt 180 ]; }

step first-start "a message box over the skinned main window"
start
await "a message box" 30 msg_shown
# x_window <probe class>: the X window of the program's top-level window of that class (the
# one whose place and size the probe gives)
x_window() {
  local line id
  line=$(awk -F'\t' -v c="$1" '$1 == "window" && $2 == c { print $5, $6, $7, $8; exit }' "$probe")
  [ -n "$line" ] || return 1
  for id in $(xdotool search --onlyvisible --pid "$app" 2>/dev/null); do
    geometry "$id"
    [ "$X $Y $WIDTH $HEIGHT" = "$line" ] && { echo "$id"; return 0; }
  done
  return 1
}
box= main=
await "the message box's X window" 20 eval 'box=$(x_window QMessageBox)'
await "the main window's X window" 20 eval 'main=$(x_window TForm1)'
expect_shaped "$main" "the main window"
expect_shaped "$box" "the message box"
bx=$X by=$Y bw=$WIDTH bh=$HEIGHT
# The title strip is dark, the client area beneath it light: the frame is the skin's (once the
# box has been painted).
settle 20 eval 'snap message-box; title_dark "$shots/message-box.png" && client_light "$shots/message-box.png"' || true
title_dark "$shots/message-box.png" || fail "the message box has no dark skinned title strip"
client_light "$shots/message-box.png" || fail "the message box's client area is not light"
# Its close button (30 x 22, 36 pixels left of the right edge, 4 below the top) closes it.
first=$(msg_id)
click_at $((bx + bw - 36 + 15)) $((by + 4 + 11))
await "the message box closed by its close button" 20 eval '! msg_id | grep -q -x -- "$first"'
answer "文件丢失" Return

step resize "the shape follows the window to 1024x768"
resize_window 1024x768 exact
settle 20 eval 'geometry "$main"; [ "$WIDTH" = 1024 ]' || true
expect_shaped "$main" "the main window at 1024x768"
[ "$WIDTH" = 1024 ] || fail "the main window is $WIDTH wide"
snap resized
[ "$(luma "$shots/resized.png" 0 0)" -lt 8 ] || fail "the root window does not show through the cut corner"

step double-click "a double click on the title fills the screen, a second one gives the size back"
# (no window manager here: the skinned frame sizes the window itself)
screen_w=$(xdotool getdisplaygeometry | cut -d' ' -f1) screen_h=$(xdotool getdisplaygeometry | cut -d' ' -f2)
form_at() {  # form_at <x> <y> <w> <h>: the main window's place and size in the probe
  awk -F'\t' -v g="$1 $2 $3 $4" '$1 == "window" && $3 == "Form1" && ($5 " " $6 " " $7 " " $8) == g { f = 1 } END { exit !f }' "$probe"
}
xdotool mousemove $((X + WIDTH / 2)) $((Y + 12)); sleep 0.1
xdotool click --repeat 2 --delay 80 1
await "the main window filling the screen" 20 form_at 0 0 "$screen_w" "$screen_h"
shot maximized
xdotool mousemove $((screen_w / 2)) 12; sleep 0.1
xdotool click --repeat 2 --delay 80 1
await "the main window back at 1024x768" 20 form_at 0 0 1024 768
stop
echo "PASSED"
