#!/bin/bash
# Drag and drop in the Folders bar as a new user meets it: drag the Photos
# folder onto Archive in the tree, right-drag a file onto a folder row and
# choose "Copy Here", right-drag it onto the Trash and choose "Move Here",
# then find it with gio; screenshots go to /tmp/dnd-N.png.
#   unshare -n bash tests/tools/localdnd_trial.sh [harborftp]
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-$root/build/release/bin/harborftp}
work=$(mktemp -d)
ip link set lo up
mkdir -p "$work/config" "$work/data" "$work/runtime" "$work/cache" "$work/home/Photos/summer" "$work/home/Archive"
chmod 700 "$work/runtime"
echo beach > "$work/home/Photos/summer/beach.txt"
echo notes > "$work/home/notes.txt"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
sleep 1.5
export DISPLAY=":$(cat "$work/display")"
openbox >"$work/openbox.log" 2>&1 &
wm=$!
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" XDG_CACHE_HOME="$work/cache" HOME="$work/home"
"$bin" >"$work/harborftp.log" 2>&1 &
app=$!
sleep 7
shot() { echo "shot $1"; timeout 10 import -window root "/tmp/dnd-$1.png"; }
# drag BUTTON X0 Y0 X1 Y1: press, move in five steps, release.
drag() {
    xdotool mousemove "$2" "$3" mousedown "$1"; sleep 0.3
    for i in 1 2 3 4 5; do
        xdotool mousemove $(( $2 + ($4 - $2) * i / 5 )) $(( $3 + ($5 - $3) * i / 5 )); sleep 0.2
    done
    sleep 0.4; xdotool mouseup "$1"
}
xdotool mousemove 84 216 click 1; sleep 1.5          # Home
xdotool mousemove 32 216 click 1; sleep 1; shot 1    # expanded: Archive, Photos
drag 1 106 252 108 234; sleep 2; shot 2              # Photos onto Archive
echo "--- Archive:"; ls -R "$work/home/Archive"
xdotool mousemove 84 216 click 1; sleep 1.5
drag 3 206 218 202 198; sleep 1.5; shot 3            # notes.txt onto the Archive row
xdotool mousemove 261 230 click 1; sleep 2           # Copy Here
echo "--- home and Archive:"; ls "$work/home" "$work/home/Archive"
drag 3 206 218 82 252; sleep 1.5; shot 4             # notes.txt onto the Trash (below Archive)
xdotool mousemove 140 262 click 1; sleep 2.5; shot 5 # Move Here
echo "--- trash:"; ls "$work/data/Trash/files"
XDG_DATA_HOME="$work/data" dbus-run-session -- sh -c "gio trash --list" 2>/dev/null | head
kill "$app" "$wm" "$xvfb"
