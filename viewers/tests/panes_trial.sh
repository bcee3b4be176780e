#!/bin/sh
# The web-browser and spreadsheet panes tried as a user would, under a
# private Xvfb with openbox: the page is shown, the sheet's vertical bar is
# clicked below its thumb (a page down) and the screen taken before and
# after. Run as root in a loopback-only namespace, from the source tree with
# the test build made:
#   unshare -n viewers/tests/panes_trial.sh <output folder>
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
bin="$root/build/test/bin/panes-shots"
out=${1:-/tmp}
work=$(mktemp -d)
ip link set lo up
cat > "$work/dues.htm" <<'HTML'
<html><body><h2>Harbour dues</h2>
<p>Charges per berth and day, from the <a href="http://127.0.0.1:9/">harbour office</a>.</p>
<table border=1 cellpadding=3><tr><th>Berth</th><th>Length</th><th>Due</th></tr>
<tr><td>North 1</td><td>12 m</td><td>18.50</td></tr>
<tr><td>North 2</td><td>9 m</td><td>14.00</td></tr>
<tr><td>Quay</td><td>30 m</td><td>41.20</td></tr></table>
<img src="http://127.0.0.1:9/logo.png" alt="">
</body></html>
HTML
Xvfb -displayfd 3 -screen 0 900x420x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
sleep 1.5
display=$(cat "$work/display")
[ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
openbox >"$work/openbox.log" 2>&1 &
wm=$!
sleep 1
ASAN_OPTIONS=detect_leaks=0 "$bin" "$work/dues.htm" "$work" stay >"$work/run.log" 2>&1 &
shown=$!
sleep 3
window=$(xdotool search --name "^Preview panes$" | head -1)
xdotool windowactivate --sync "$window" 2>/dev/null
import -window root "$out/trial-panes.png"
# Low on the sheet's vertical bar, at the right edge of the window.
xdotool mousemove --window "$window" 812 300 click 1
sleep 1
import -window root "$out/trial-panes-paged.png"
kill "$shown" "$wm" "$xvfb" 2>/dev/null
wait 2>/dev/null
rm -rf "$work"
