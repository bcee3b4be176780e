#!/bin/bash
# The folder tree's right-click menu as a new user meets it: open Home in
# the tree; explore Documents from its menu; open Pictures with a desktop
# entry for folders whose program records its arguments; rename Pictures in
# place from its menu; copy it from its menu and paste it into Documents
# from Documents' menu; Documents' properties; the context-menu key on the
# selected folder; delete the renamed folder to the trash and find it there.
# Screenshots go to tests/artefacts/screenshots/shellmenu-tree*.png.
#   unshare -n bash tests/tools/shelltree_trial.sh [harborftp] [recorder]
set -u
. "$(dirname "$0")/localtrial.sh"
recorder=${2:-$(dirname "$bin")/hrbl_argv_recorder}
mkdir -p "$work/home/Documents/Letters" "$work/home/Pictures/Harbour"
echo "harbour report" > "$work/home/Documents/report.txt"
recorder_entry "$recorder" inode/directory
local_trial_start 10
shot() { echo "shot $1"; timeout 10 import -window root "$shots/shellmenu-$1.png"; }
# Home opens in the tree: Documents and Pictures below it.
xdotool mousemove 31 216 click 1; sleep 1.5
# Documents' menu; Explore shows it in the list.
xdotool mousemove 100 234 click 3; sleep 1.5; shot tree
xdotool mousemove 150 244 click 1; sleep 2
echo "--- title:"; xdotool getactivewindow getwindowname
# Pictures: Open With, the recorder.
xdotool mousemove 110 252 click 3; sleep 1.5
xdotool mousemove 170 306; sleep 1.5; shot tree-open-with
xdotool mousemove 320 306 click 1; sleep 2
echo "--- recorded arguments:"; od -c "$work/recorded"
# Rename Pictures in place from its menu.
xdotool mousemove 110 252 click 3; sleep 1.5
xdotool mousemove 160 466 click 1; sleep 1.5; shot tree-rename
xdotool key ctrl+a; xdotool type --delay 40 "Harbour Photos"; xdotool key Return; sleep 2
echo "--- Home:"; ls "$work/home"
# Copy it, then Paste on Documents.
xdotool mousemove 110 252 click 3; sleep 1.5
xdotool mousemove 160 376 click 1; sleep 1
xdotool mousemove 110 234 click 3; sleep 1.5
xdotool mousemove 160 380 click 1; sleep 3
echo "--- Documents:"; ls "$work/home/Documents"
# Documents' properties.
xdotool mousemove 110 234 click 3; sleep 1.5
xdotool mousemove 160 472 click 1; sleep 2; shot tree-properties
xdotool key Return; sleep 1
# The context-menu key on the selected folder.
xdotool key Down; sleep 1.2; xdotool key Up; sleep 1.2
xdotool key Menu; sleep 1.5; shot tree-menu-key
xdotool key Escape; sleep 0.5
# Delete the renamed folder to the trash.
xdotool mousemove 110 252 click 3; sleep 1.5
xdotool mousemove 160 444 click 1; sleep 1.5; shot tree-delete-question
xdotool key Return; sleep 3
echo "--- Home after delete:"; ls "$work/home"
echo "--- trash:"; trash_list
tail -5 "$work/harborftp.log"
local_trial_stop
