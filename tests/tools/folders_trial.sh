#!/bin/bash
# The Folders bar as a new user meets it: browse Home, make a folder from
# the list's background menu, paste a file another program copied (xclip)
# from the folder's menu in the tree, delete the folder to the trash and
# find it there; screenshots go to /tmp/fm-N.png.
#   unshare -n bash tests/tools/folders_trial.sh [harborftp]
set -u
. "$(dirname "$0")/localtrial.sh"
mkdir -p "$work/home/Documents"
echo "harbour report" > "$work/home/Documents/report.txt"
local_trial_start 7
shot() { echo "shot $1"; timeout 10 import -window root "/tmp/fm-$1.png"; }
xdotool mousemove 84 216 click 1; sleep 1.5; shot 1
xdotool mousemove 400 340 click 3; sleep 1; shot 2
xdotool mousemove 460 396 click 1; sleep 1.5; shot 3
xdotool type --delay 50 "Trip"; xdotool key Return; sleep 1.5; shot 4
printf 'file://%s/home/Documents/report.txt\r\n' "$work" | timeout 40 xclip -selection clipboard -t text/uri-list -loops 5 &
sleep 1
xdotool mousemove 32 216 click 1; sleep 1; shot 5
xdotool mousemove 100 252 click 1; sleep 1
xdotool mousemove 100 252 click 3; sleep 1; shot 6
xdotool mousemove 150 398 click 1; sleep 2; shot 7
echo "--- Trip:"; ls -la "$work/home/Trip"
sleep 0.5; xdotool key Escape; sleep 0.5; xdotool key Delete; sleep 1.5; shot 8
xdotool key Return; sleep 2; shot 9
echo "--- after delete:"; ls "$work/home"; ls -R "$work/data/Trash"; cat "$work/data/Trash/info/"* 2>/dev/null
trash_list
xdotool mousemove 84 252 click 1; sleep 1.5; shot 10
tail -5 "$work/harborftp.log"
local_trial_stop
