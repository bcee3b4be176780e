#!/bin/sh
# The hex window as a user reaches it: harborftp (the Release build of
# scripts/run) connects to an anonymous pyftpdlib on 127.0.0.1, a binary
# file is double-clicked in the remote list and opens in the hex window;
# a click, moves, two typed hex digits, a shifted selection and Ctrl+C;
# then the screenshot. Run as root in a loopback-only namespace:
#   unshare -n tests/tools/hex_window_shot.sh
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
bin="$root/build/release/bin/harborftp"
[ -x "$bin" ] || bin="$root/build/rel/bin/harborftp"
out="$root/tests/artefacts/screenshots/hex-window.png"
work=$(mktemp -d)
ip link set lo up
mkdir -p "$work/site" "$work/config" "$work/data" "$work/runtime" "$work/cache" "$work/home"
chmod 700 "$work/runtime"
/usr/bin/python3 -c "
import sys
data = bytes(range(256)) + b'Harborline hex trial: plain text between binary bytes.\n' + bytes(range(200, 256)) * 2
open(sys.argv[1], 'wb').write(data)" "$work/site/sample.bin"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
sleep 1.5
export DISPLAY=":$(cat "$work/display")"
openbox >"$work/openbox.log" 2>&1 &
wm=$!
/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p 2121 -d "$work/site" >"$work/ftp.log" 2>&1 &
ftp=$!
sleep 1
XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" \
XDG_CACHE_HOME="$work/cache" HOME="$work/home" "$bin" "ftp://127.0.0.1:2121/" >"$work/harborftp.log" 2>&1 &
app=$!
sleep 6
# The file in the remote list (first row), then into the hex window.
xdotool mousemove 855 198 click --repeat 2 --delay 80 1
sleep 3
xdotool mousemove 1108 723 click 1
sleep 0.5
xdotool key Right Right Tab
xdotool type --delay 60 "ff"
xdotool key shift+Right shift+Right shift+Right shift+Right shift+Right shift+Right ctrl+c
sleep 0.5
xdotool key Left
sleep 0.3
import -window root "$out"
kill "$app" "$ftp" "$wm" "$xvfb"
rm -rf "$work"
