#!/bin/bash
# Drag and drop in the Folders bar as a new user meets it: drag the Photos
# folder onto Archive in the tree, right-drag a file onto a folder row and
# choose "Copy Here", right-drag it onto the Trash and choose "Move Here",
# then find it with gio; screenshots go to /tmp/dnd-N.png.
#   unshare -n bash tests/tools/localdnd_trial.sh [harborftp]
set -u
. "$(dirname "$0")/localtrial.sh"
mkdir -p "$work/home/Photos/summer" "$work/home/Archive"
echo beach > "$work/home/Photos/summer/beach.txt"
echo notes > "$work/home/notes.txt"
local_trial_start 7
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
trash_list
local_trial_stop
