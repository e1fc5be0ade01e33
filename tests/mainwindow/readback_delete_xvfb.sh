#!/bin/sh
# Runs the read-back and delete tab as a user does, on the emulated programmer: starts pqrsw
# under Xvfb (no window manager: the window sits at 0,0) with PQRSW_EMULATED_PROGRAMMER on a
# fresh backing file, chooses "SWM Family" / SWM050, downloads into image 7 (alias "Demo7"),
# reads image 7 back, deletes it and reads it back again, with a screenshot after each step:
#   download.png  readback.png  question.png  deleted.png  readback-empty.png  log.png
# At the end the information sector of the backing file must show no current image (the delete
# command reset the current image the download had set).
#   tests/mainwindow/readback_delete_xvfb.sh BUILD_DIR OUT_DIR
# Needs xvfb-run, imagemagick (import) and xdotool. The program runs from a private copy of its
# folder (with the chip databases), so it starts without a settings file and leaves none behind.
set -eu
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/app"
cp "$build/pqrsw" "$work/app/"
cp -r "$build/chip" "$work/app/"
img="$work/programmer.img"
slot7=$((0xC000000 + 6 * 0x4100000))
cat > "$work/run.sh" <<SCRIPT
#!/bin/sh
export ASAN_OPTIONS=detect_leaks=0 XDG_CONFIG_HOME="$work" PQRSW_EMULATED_PROGRAMMER="$img"
"$work/app/pqrsw" > "$out/pqrsw.log" 2>&1 &
pid=\$!
sleep 8
shot() { import -window root "$out/\$1.png"; }
# Current images of the information sector and the first bytes of slot 7.
state() { echo "\$(od -An -tx1 -j $((0x341600000 + 80)) -N 8 "$img" | tr -d ' \\n') \$(od -An -tx1 -j $slot7 -N 16 "$img" | tr -d ' \\n')" > "$out/\$1.txt"; }
# The two start-up boxes of a first run (no settings file yet) are closed.
n=0
while [ \$n -lt 30 ] && ! xdotool search --name '^错误\$' >/dev/null 2>&1; do sleep 1; n=\$((n + 1)); done
sleep 1; xdotool key Return; sleep 0.6; xdotool key Return; sleep 0.6
# Family and model.
xdotool mousemove 165 52 click 1; sleep 1.5; xdotool key Down key Return; sleep 2; xdotool key Return; sleep 3
shot model
# Image 7, alias, download; the final box is closed.
xdotool mousemove 851 163 click 1; sleep 1
for i in 1 2 3 4 5 6; do xdotool key Down; sleep 0.2; done
xdotool key Return; sleep 1
xdotool mousemove 852 191 click 1; sleep 0.5; xdotool type --delay 50 Demo7; sleep 0.5
xdotool mousemove 992 280 click 1; sleep 10; shot download; xdotool key Return; sleep 1; state downloaded
# Read-back tab, image 7, read back.
xdotool mousemove 350 102 click 1; sleep 1
xdotool mousemove 107 135 click 1; sleep 1
for i in 1 2 3 4 5 6; do xdotool key Down; sleep 0.2; done
xdotool key Return; sleep 1
xdotool mousemove 238 135 click 1; sleep 6; xdotool key Return; sleep 2; shot readback
# Delete: the question, Yes, the result box.
xdotool mousemove 374 135 click 1; sleep 2; shot question
xdotool key Return; sleep 8; shot deleted; xdotool key Return; sleep 2; state deleted
# Read back again: the empty report.
xdotool mousemove 238 135 click 1; sleep 6; xdotool key Return; sleep 2; shot readback-empty
# The log on the first tab.
xdotool mousemove 48 102 click 1; sleep 1; shot log
kill \$pid
SCRIPT
chmod +x "$work/run.sh"
xvfb-run -a -s "-screen 0 1600x1100x24" "$work/run.sh"
echo "after the download: $(cat "$out/downloaded.txt")"
echo "after the deletion: $(cat "$out/deleted.txt")"
echo "screenshots in $out"
# The download made image 7 current on all four channels and wrote its slot; the deletion
# zeroed the slot and reset the current images.
set -- $(cat "$out/downloaded.txt")
if [ "$1" != "0600060006000600" ] || [ "$2" = "00000000000000000000000000000000" ]; then
  echo "the download did not store image 7"; exit 1
fi
set -- $(cat "$out/deleted.txt")
if [ "$1" != "ffffffffffffffff" ] || [ "$2" != "00000000000000000000000000000000" ]; then
  echo "the deletion did not delete image 7"; exit 1
fi
echo "ok"
