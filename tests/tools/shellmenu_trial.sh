#!/bin/bash
# The local list's right-click menus as a new user meets them: open Home,
# then Documents; right-click a file whose name a shell would take apart and
# open it with a desktop entry whose program records its arguments; rename
# a file in place from the menu; the properties of one and of two files;
# the background menu and the header's; delete both to the trash and find them there.
# Screenshots go to tests/artefacts/screenshots/shellmenu-*.png.
#   unshare -n bash tests/tools/shellmenu_trial.sh [harborftp] [recorder]
set -u
. "$(dirname "$0")/localtrial.sh"
recorder=${2:-$(dirname "$bin")/hrbl_argv_recorder}
mkdir -p "$work/home/Documents"
echo "harbour report" > "$work/home/Documents/report.txt"
echo "odd" > "$work/home/Documents/it's \$HOME; \`id\`.txt"
recorder_entry "$recorder" text/plain
local_trial_start 10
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
echo "--- trash:"; trash_list
tail -5 "$work/harborftp.log"
local_trial_stop
