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
root=$(cd "$(dirname "$0")/../.." && pwd)
bin="$root/build/test/bin/harborftp"
peer="$root/build/test/bin/hrbl_droppeer"
out="$root/tests/artefacts/screenshots"
work=$(mktemp -d)
ip link set lo up
mkdir -p "$work/home" "$work/ftp/pub/docs" "$work/ftp/pub/old" "$work/local"
printf 'first\n' >"$work/ftp/pub/one.txt"
printf 'move me\n' >"$work/ftp/pub/moveme.txt"
printf 'old\n' >"$work/ftp/pub/old/inside.txt"
printf 'from the desktop\n' >"$work/local/report.txt"
/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p 2121 -d "$work/ftp" -w -u tester -P secret >"$work/ftpd.log" 2>&1 &
ftpd=$!
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
sleep 1.5
display=$(cat "$work/display")
[ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
openbox >"$work/openbox.log" 2>&1 &
wm=$!
sleep 1
HOME="$work/home" ASAN_OPTIONS=detect_leaks=0 "$bin" "ftp://tester:secret@127.0.0.1:2121/pub" >"$work/app.log" 2>&1 &
app=$!
sleep 10
import -window root "$out/ftpdrag-connected.png"
# A drag: press at $1,$2, move in steps to $3,$4, a screenshot $5 on the
# way, release.
drag() {
  xdotool mousemove "$1" "$2"
  sleep 0.3
  xdotool mousedown 1
  for step in 1 2 3 4 5 6; do
    x=$(( $1 + ($3 - $1) * step / 6 )); y=$(( $2 + ($4 - $2) * step / 6 ))
    xdotool mousemove "$x" "$y"
    sleep 0.2
  done
  sleep 0.5
  import -window root "$out/$5.png"
  xdotool mouseup 1
}
# The list's "moveme.txt" row onto the tree's "docs" folder.
xdotool mousemove 850 238 click 1
sleep 0.5
drag 850 238 775 252 ftpdrag-row-over-tree-folder
sleep 3
import -window root "$out/ftpdrag-row-moved.png"
# A file from another program onto the list's empty area.
"$peer" source 700 480 "$work/local/report.txt" >"$work/peer.log" 2>&1 &
sleep 2
import -window root "$out/ftpdrag-peer-shown.png"
drag 780 560 1000 340 ftpdrag-file-over-list
sleep 4
import -window root "$out/ftpdrag-file-uploaded.png"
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
import -window root "$out/ftpdrag-right-drop-menu.png"
xdotool key z
sleep 2
import -window root "$out/ftpdrag-zip-dialog.png"
xdotool key Return
sleep 4
import -window root "$out/ftpdrag-zip-uploaded.png"
# The tree's "old" folder onto "docs".
drag 775 270 775 252 ftpdrag-folder-over-tree-folder
sleep 3
import -window root "$out/ftpdrag-folder-moved.png"
echo "server:"; (cd "$work/ftp" && find . | sort)
for f in "$work"/ftp/pub/*.zip; do [ -f "$f" ] && unzip -t "$f"; done
echo "peer:"; cat "$work/peer.log"
kill "$app" 2>/dev/null
wait "$app" 2>/dev/null
kill "$wm" "$xvfb" "$ftpd"
rm -rf "$work"
