#!/bin/sh
# A new user's try of drag and drop between the panes under a private Xvfb
# with openbox: harborftp connects to a pyftpdlib server on loopback, a
# remote row is dragged onto a folder of the accounts tree (it moves on the
# server), a local file is dragged from a second program onto the remote
# list (it uploads into the shown folder), the same file dragged with the
# right button is zipped and uploaded through the drop menu, and a tree
# folder is dragged onto another tree folder; screenshots of each step.
# Run it as root in a loopback-only namespace, from the source tree with
# the test build made (harborftp and hrbl_droppeer):
#   unshare -n tests/tools/ftpdrag_trial.sh
set -u
. "$(dirname "$0")/ftptrial.sh"
peer="$root/build/test/bin/hrbl_droppeer"
mkdir -p "$work/ftp/pub/docs" "$work/ftp/pub/old" "$work/local"
printf 'first\n' >"$work/ftp/pub/one.txt"
printf 'move me\n' >"$work/ftp/pub/moveme.txt"
printf 'old\n' >"$work/ftp/pub/old/inside.txt"
printf 'from the desktop\n' >"$work/local/report.txt"
trial_start
shot ftpdrag-connected
# The list's "moveme.txt" row onto the tree's "docs" folder.
xdotool mousemove 850 238 click 1
sleep 0.5
drag 850 238 775 252 ftpdrag-row-over-tree-folder
sleep 3
shot ftpdrag-row-moved
# A file from another program onto the list's empty area.
"$peer" source 700 480 "$work/local/report.txt" >"$work/peer.log" 2>&1 &
sleep 2
shot ftpdrag-peer-shown
drag 780 560 1000 340 ftpdrag-file-over-list
sleep 4
shot ftpdrag-file-uploaded
# A file from another program dragged with the right button onto the
# list: the drop menu, then "Zip and Upload..." and its dialog.
"$peer" source 700 480 "$work/local/report.txt" >>"$work/peer.log" 2>&1 &
sleep 2
xdotool mousemove 780 560
sleep 0.3
xdotool mousedown 3
for step in 1 2 3 4 5 6; do
  xdotool mousemove $(( 780 + 220 * step / 6 )) $(( 560 - 220 * step / 6 ))
  sleep 0.2
done
sleep 0.5
xdotool mouseup 3
sleep 1.5
shot ftpdrag-right-drop-menu
xdotool key z
sleep 2
shot ftpdrag-zip-dialog
xdotool key Return
sleep 4
shot ftpdrag-zip-uploaded
# The tree's "old" folder onto "docs".
drag 775 270 775 252 ftpdrag-folder-over-tree-folder
sleep 3
shot ftpdrag-folder-moved
echo "server:"; (cd "$work/ftp" && find . | sort)
for f in "$work"/ftp/pub/*.zip; do [ -f "$f" ] && unzip -t "$f"; done
echo "peer:"; cat "$work/peer.log"
trial_stop
