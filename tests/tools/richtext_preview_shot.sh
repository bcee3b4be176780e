#!/bin/sh
# The rich-edit preview as a user meets it: the window of richtext-preview
# (lumen/tests) shows the harbour notes under Xvfb and openbox; a word is
# double-clicked and so selected, the view is right-clicked (the preview
# reports it), the window is made narrower and the text rewraps; then the
# screenshot. Run as root in a loopback-only namespace:
#   unshare -n tests/tools/richtext_preview_shot.sh
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
bin="$root/build/rel/bin/richtext-preview"
[ -x "$bin" ] || bin="$root/build/test/bin/richtext-preview"
file="$root/tests/fixtures/documents/harbour-notes.rtf"
out="$root/tests/artefacts/screenshots/richtext-preview.png"
work=$(mktemp -d)
ip link set lo up
Xvfb -displayfd 3 -screen 0 1024x700x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
sleep 1.5
export DISPLAY=":$(cat "$work/display")"
openbox >"$work/openbox.log" 2>&1 &
wm=$!
sleep 0.5
QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 "$bin" "$file" "$work/unused.png" stay >"$work/preview.log" 2>&1 &
app=$!
sleep 3
window=$(xdotool search --name "Preview - harbour-notes.rtf" | head -1)
xdotool windowmove "$window" 40 40
sleep 0.5
# A word on the second line, then the right button.
xdotool mousemove --window "$window" 50 52 click --repeat 2 --delay 80 1
sleep 0.5
xdotool mousemove --window "$window" 200 150 click 3
sleep 0.5
xdotool windowsize "$window" 460 380
sleep 1
import -window root "$out"
cat "$work/preview.log"
xdotool windowclose "$window" 2>/dev/null
sleep 0.5
kill "$app" "$wm" "$xvfb" 2>/dev/null
rm -rf "$work"
