#!/bin/bash
# The archive view as a new user meets it: a ZIP in the home folder is
# double-clicked in the Folders bar's list and opens in the archive view;
# the Name column is sorted, a member opens in its viewer, and "Extract..."
# takes the whole archive into a folder of the user's; screenshots go to
# tests/artefacts/screenshots/archive-*.png.
#   unshare -n bash tests/tools/archive_trial.sh [harborftp]
set -u
. "$(dirname "$0")/localtrial.sh"
mkdir -p "$work/src/Docs/Sub" "$work/home/Unpacked"
printf 'Harborline archive trial\nsecond line\n' > "$work/src/Docs/Readme.txt"
printf 'notes\n' > "$work/src/Docs/Sub/notes.md"
seq 1 20000 > "$work/src/numbers.log"
for i in 1 2 3 4 5 6; do printf 'member %s\n' "$i" > "$work/src/item$i.txt"; done
(cd "$work/src" && zip -q -r -9 "$work/home/docs.zip" .)
local_trial_start 7
shot() { echo "shot $1"; timeout 10 import -window root "$shots/archive-$1.png"; }
step() { sleep "${2:-1.5}"; shot "$1"; }
# Home in the tree, then the archive in the list.
xdotool mousemove 84 216 click 1; step home
xdotool mousemove "${ZIP_X:-200}" "${ZIP_Y:-238}" click --repeat 2 --delay 120 1; step view 3
# Sort by Name (twice: descending, then ascending).
xdotool mousemove "${NAME_X:-420}" "${NAME_Y:-120}" click 1; step sorted-down 1
xdotool mousemove "${NAME_X:-420}" "${NAME_Y:-120}" click 1; step sorted-up 1
# A member opens in its viewer.
xdotool mousemove "${ROW_X:-420}" "${ROW_Y:-140}" click --repeat 2 --delay 120 1; step member 3
echo "--- extracted:"; find "$work/tmp" -type f 2>/dev/null | head
local_trial_stop
