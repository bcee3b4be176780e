#!/bin/bash
# The archive view as a new user meets it: a ZIP in the home folder is
# double-clicked in the Folders bar's list and opens in the archive view;
# the Name column is sorted (down, then up), a member opens in its viewer
# with a double-click, and "Extract..." from the view's menu takes the whole
# archive into a folder of the user's, in a subfolder named after it.
# Screenshots go to tests/artefacts/screenshots/archive-*.png.
#   unshare -n bash tests/tools/archive_trial.sh [harborftp]
set -u
. "$(dirname "$0")/localtrial.sh"
mkdir -p "$work/src/Docs/Sub" "$work/home/Unpacked" "$work/tmp"
printf 'Harborline archive trial\nsecond line\n' > "$work/src/Docs/Readme.txt"
printf 'notes\n' > "$work/src/Docs/Sub/notes.md"
seq 1 20000 > "$work/src/numbers.log"
for i in 1 2 3 4 5 6; do printf 'member %s\n' "$i" > "$work/src/item$i.txt"; done
(cd "$work/src" && zip -q -r -9 "$work/home/docs.zip" .)
export TMPDIR="$work/tmp"
local_trial_start 7
shot() { echo "shot $1"; timeout 10 import -window root "$shots/archive-$1.png"; }
# Home in the tree, then the archive in the list.
xdotool mousemove 84 216 click 1; sleep 2
# The list shows the folder Unpacked, then docs.zip.
xdotool mousemove 204 216 click --repeat 2 --delay 100 1; sleep 3; shot view
# Name: descending, then ascending.
xdotool mousemove 670 435 click 1; sleep 1; shot sorted-down
xdotool mousemove 670 435 click 1; sleep 1; shot sorted-up
# Docs/Readme.txt (after the sort, the tenth row) opens in its viewer.
xdotool mousemove 700 634 click --repeat 2 --delay 100 1; sleep 3; shot member
# Back to the archive (Window, "1 docs.zip"), nothing selected, Extract... from its menu.
xdotool mousemove 345 27 click 1; sleep 1
xdotool mousemove 380 184 click 1; sleep 1.5
xdotool mousemove 900 760 click 1; sleep 0.5
xdotool mousemove 900 760 click 3; sleep 1; shot menu
xdotool mousemove 950 814 click 1; sleep 2
xdotool mousemove 617 309 click 1; xdotool type --delay 20 "$work/home/Unpacked"
xdotool mousemove 413 335 click 1; sleep 0.5; shot extract-dialog
xdotool mousemove 555 529 click 1; sleep 3; shot extracted
echo "--- opened member:"; find "$work/tmp" -type f | sed "s|$work||"
echo "--- extracted:"; (cd "$work/home/Unpacked" && find . -type f | sort)
tail -3 "$work/harborftp.log"
local_trial_stop
