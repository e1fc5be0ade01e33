#!/bin/sh
# Looks at the program as a user sees it: starts pqrsw under Xvfb (no window manager: the window
# sits at 0,0), takes a screenshot, opens the family list, chooses "SWM Family" and takes a
# second one with the model list dropped down, then one per tab page.
#   tests/mainwindow/screenshot.sh BUILD_DIR OUT_DIR
# Needs xvfb-run, imagemagick (import) and xdotool. The settings file goes to a private folder.
set -eu
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
cfg=$(mktemp -d)
trap 'rm -rf "$cfg"' EXIT
cat > "$cfg/run.sh" <<SCRIPT
#!/bin/sh
export ASAN_OPTIONS=detect_leaks=0 XDG_CONFIG_HOME="$cfg"
"$build/pqrsw" > "$out/pqrsw.log" 2>&1 &
pid=\$!
sleep 8
import -window root "$out/start.png"
xdotool mousemove 165 52 click 1; sleep 1
xdotool key Down key Return; sleep 2
import -window root "$out/family.png"
xdotool key Escape; sleep 1
n=0
for x in 131 219 349 517 722 937; do
  n=\$((n + 1)); xdotool mousemove \$x 101 click 1; sleep 1
  import -window root "$out/tab\$n.png"
done
kill \$pid
SCRIPT
chmod +x "$cfg/run.sh"
xvfb-run -a -s "-screen 0 1366x900x24" "$cfg/run.sh"
echo "screenshots in $out"
