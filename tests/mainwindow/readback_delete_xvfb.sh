#!/bin/sh
# Runs the read-back and delete tab as a user does, on the emulated programmer: starts pqrsw
# under Xvfb (no window manager: the window sits at 0,0) with PQRSW_EMULATED_PROGRAMMER on a
# fresh backing file, chooses "SWM Family" / SWM050, downloads into image 7 (alias "Demo7"),
# reads image 7 back, deletes it and reads it back again, with a screenshot after each step:
#   download.png  readback.png  question.png  deleted.png  readback-empty.png  log.png
# At the end the information sector of the backing file must show no current image (the delete
# command reset the current image the download had set).
#   tests/mainwindow/readback_delete_xvfb.sh BUILD_DIR OUT_DIR
# Needs xvfb-run, imagemagick (import) and xdotool. The settings file goes to a private folder.
set -eu
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/run.sh" <<SCRIPT
#!/bin/sh
export ASAN_OPTIONS=detect_leaks=0 XDG_CONFIG_HOME="$work" PQRSW_EMULATED_PROGRAMMER="$work/programmer.img"
"$build/pqrsw" > "$out/pqrsw.log" 2>&1 &
pid=\$!
sleep 8
shot() { import -window root "$out/\$1.png"; }
# Family and model.
xdotool mousemove 165 52 click 1; sleep 1; xdotool key Return; sleep 2; xdotool key Return; sleep 3
# Image 7, alias, download; the final box is closed.
xdotool mousemove 952 163 click 1; sleep 1
for i in 1 2 3 4 5 6; do xdotool key Down; sleep 0.2; done
xdotool key Return; sleep 1
xdotool mousemove 952 191 click 1; sleep 0.5; xdotool type --delay 50 Demo7; sleep 0.5
xdotool mousemove 1092 280 click 1; sleep 10; shot download; xdotool key Return; sleep 1
# Read-back tab, image 7, read back.
xdotool mousemove 350 102 click 1; sleep 1
xdotool mousemove 107 135 click 1; sleep 1
for i in 1 2 3 4 5 6; do xdotool key Down; sleep 0.2; done
xdotool key Return; sleep 1
xdotool mousemove 238 135 click 1; sleep 6; xdotool key Return; sleep 2; shot readback
# Delete: the question, Yes, the result box.
xdotool mousemove 374 135 click 1; sleep 2; shot question
xdotool key Return; sleep 8; shot deleted; xdotool key Return; sleep 2
# Read back again: the empty report.
xdotool mousemove 238 135 click 1; sleep 6; xdotool key Return; sleep 2; shot readback-empty
# The log on the first tab.
xdotool mousemove 48 102 click 1; sleep 1; shot log
kill \$pid
SCRIPT
chmod +x "$work/run.sh"
xvfb-run -a -s "-screen 0 1600x1100x24" "$work/run.sh"
current=$(od -An -tx1 -j $((0x341600000 + 80)) -N 8 "$work/programmer.img" | tr -d ' \n')
echo "current images in the information sector: $current"
echo "screenshots in $out"
[ "$current" = "ffffffffffffffff" ]
