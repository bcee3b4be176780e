#!/bin/sh
# The program listing and the resource viewer tried as a user would, under
# a private Xvfb with openbox: the tree's dialog row is clicked and the
# screen taken. Run as root in a loopback-only namespace, from the source
# tree with the test build made:
#   unshare -n viewers/tests/programfile_trial.sh <output folder>
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
bin="$root/build/test/bin/programfile-shots"
out=${1:-/tmp}
work=$(mktemp -d)
ip link set lo up
Xvfb -displayfd 3 -screen 0 1024x960x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
sleep 1.5
display=$(cat "$work/display")
[ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
openbox >"$work/openbox.log" 2>&1 &
wm=$!
sleep 1
ASAN_OPTIONS=detect_leaks=0 "$bin" "$root/tests/fixtures/programs/harbour.exe" "$work" stay >"$work/run.log" 2>&1 &
shown=$!
sleep 3
window=$(xdotool search --name "^Resources$" | head -1)
xdotool windowactivate --sync "$window" 2>/dev/null
# The bitmap row WAVE, then the first dialog's row (rows are about 17 pixels).
xdotool mousemove --window "$window" 100 128 click 1
sleep 1
import -window root "$out/trial-bitmap.png"
xdotool mousemove --window "$window" 100 213 click 1
sleep 1.5
import -window root "$out/trial-dialog.png"
kill "$shown" "$wm" "$xvfb" 2>/dev/null
wait 2>/dev/null
rm -rf "$work"
