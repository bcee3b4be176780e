#!/bin/bash
# The local list's right-click menus as a new user meets them: open Home,
# then Documents; right-click a file whose name a shell would take apart and
# open it with a desktop entry whose program records its arguments; rename
# a file in place from the menu; the properties of one and of two files;
# the background menu and the header's; delete both to the trash and find them there.
# Screenshots go to tests/artefacts/screenshots/shellmenu-*.png.
#   unshare -n bash tests/tools/shellmenu_trial.sh [harborftp] [recorder]
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-$root/build/release/bin/harborftp}
recorder=${2:-$(dirname "$bin")/hrbl_argv_recorder}
shots=$root/tests/artefacts/screenshots
work=$(mktemp -d)
ip link set lo up
mkdir -p "$work/config" "$work/data/applications" "$work/runtime" "$work/cache" "$work/home/Documents"
chmod 700 "$work/runtime"
echo "harbour report" > "$work/home/Documents/report.txt"
echo "odd" > "$work/home/Documents/it's \$HOME; \`id\`.txt"
cat > "$work/data/applications/recorder.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Argument Recorder
Exec=$recorder $work/recorded %F
MimeType=text/plain;
ENTRY
printf '[Default Applications]\ntext/plain=recorder.desktop\n' > "$work/config/mimeapps.list"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
sleep 1.5
export DISPLAY=":$(cat "$work/display")"
openbox >"$work/openbox.log" 2>&1 &
wm=$!
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" XDG_CACHE_HOME="$work/cache" HOME="$work/home"
"$bin" >"$work/harborftp.log" 2>&1 &
app=$!
sleep 10
shot() { echo "shot $1"; timeout 10 import -window root "$shots/shellmenu-$1.png"; }
# Home, then Documents, by double clicks in the list.
xdotool mousemove 197 218 click --repeat 2 --delay 80 1; sleep 2
xdotool mousemove 220 198 click --repeat 2 --delay 80 1; sleep 2
# The odd name's menu, Open With, the recorder.
xdotool mousemove 230 198 click 3; sleep 1.5; shot 1-row-menu
xdotool mousemove 290 231; sleep 1.5; shot 2-open-with
xdotool mousemove 440 231 click 1; sleep 2
echo "--- recorded arguments:"; od -c "$work/recorded"
# Rename report.txt in place from its menu.
xdotool mousemove 205 218 click 3; sleep 1.5
xdotool mousemove 282 389 click 1; sleep 1.5; shot 3-rename
xdotool key ctrl+a; xdotool type --delay 40 "harbour report.txt"; xdotool key Return; sleep 2
echo "--- Documents:"; ls "$work/home/Documents"
# Its properties.
xdotool mousemove 230 218 click 3; sleep 1.5
xdotool mousemove 288 412 click 1; sleep 2; shot 4-properties
xdotool key Escape; sleep 1
# The background menu.
xdotool mousemove 400 340 click 3; sleep 1.5; shot 5-background-menu
xdotool key Escape; sleep 0.5
# The header's menu of the columns shown.
xdotool mousemove 380 179 click 3; sleep 1.5; shot 10-column-menu
xdotool key Escape; sleep 0.5
# Both files: their menu, their properties, then Delete to the trash.
xdotool mousemove 230 198 click 1; sleep 0.5
xdotool keydown shift; xdotool mousemove 230 218 click 1; xdotool keyup shift; sleep 0.5
xdotool mousemove 230 218 click 3; sleep 1.5; shot 6-selection-menu
xdotool mousemove 288 390 click 1; sleep 2; shot 7-properties-of-two
xdotool key Escape; sleep 1
xdotool mousemove 230 218 click 3; sleep 1.5
xdotool mousemove 277 366 click 1; sleep 1.5; shot 8-delete-question
xdotool key Return; sleep 3; shot 9-after-delete
echo "--- Documents after delete:"; ls "$work/home/Documents"
echo "--- trash:"; XDG_DATA_HOME="$work/data" dbus-run-session -- gio trash --list 2>/dev/null
tail -5 "$work/harborftp.log"
kill "$app" "$wm" "$xvfb"
