#!/bin/sh
# The image editor tried as a user would, under a private Xvfb with
# openbox: a picture in the home folder is opened from the local list by a
# double click, then the pointer rests over its red square so that the
# track-info bar shows the colour. Screens go to /tmp/ie-trial-*.png. Run
# from the source tree with the test build made; only the processes it
# started are stopped, by their ids.
set -u
bin=${HARBORFTP:-build/test/bin/harborftp}
work=$(mktemp -d)
mkdir -p "$work/site" "$work/config" "$work/data" "$work/runtime" "$work/cache" "$work/home"
chmod 700 "$work/runtime"
convert -size 300x200 gradient:blue-yellow -fill red -draw "rectangle 20,20 80,80" BMP3:"$work/home/harbour.bmp"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
sleep 1.5
export DISPLAY=":$(cat "$work/display")"
openbox >"$work/openbox.log" 2>&1 &
wm=$!
/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p 2122 -d "$work/site" >"$work/ftp.log" 2>&1 &
ftp=$!
sleep 1
XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" \
XDG_CACHE_HOME="$work/cache" HOME="$work/home" QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 "$bin" "ftp://127.0.0.1:2122/" >"$work/harborftp.log" 2>&1 &
app=$!
sleep 8
import -window root /tmp/ie-trial-1.png
xdotool mousemove 197 218 click --repeat 2 --delay 80 1; sleep 2; import -window root /tmp/ie-trial-1b.png; xdotool mousemove 230 198 click --repeat 2 --delay 80 1
sleep 5
import -window root /tmp/ie-trial-2.png
xdotool mousemove 820 480; sleep 1
import -window root /tmp/ie-trial-3.png
kill "$app" "$ftp" "$wm" "$xvfb"
sleep 1
tail -5 "$work/harborftp.log"
rm -rf "$work"
