#!/bin/bash
# A folder an attacker filled, met as a new user meets it: a pipe, a socket
# and a device link named like pictures, three copies of the 44-byte PNG
# whose text chunk claims 2 GB, a Word document with a 3 GiB hole and a
# picture whose name is no UTF-8, beside two ordinary pictures. It is
# shown in the thumbnail view, its files are opened one by one with a
# double click (the preview windows), and it is left; the GUI thread's
# longest wait is measured from outside throughout (gui-ping) and printed,
# with the program's peak memory. Screenshots go to
# tests/artefacts/screenshots/hostile-trial-*.png.
#   unshare -n bash tests/tools/hostile_trial.sh [harborftp] [gui-ping] [x y]...
# Each x y pair (in the list view of the folder) is double-clicked in turn;
# on the default layout the rows are café 258, bomb 1 198, sparse.doc 358,
# fifo.png 298, device.png 278, socket.png 338, all at x 210.
set -u
. "$(dirname "$0")/localtrial.sh"
ping=${2:-$root/build/test/bin/gui-ping}
shift 2 2>/dev/null
hostile=$work/home/hostile
mkdir -p "$hostile"
mkfifo "$hostile/fifo.png"
ln -s /dev/zero "$hostile/device.png"
python3 -c "import socket; s = socket.socket(socket.AF_UNIX); s.bind('$hostile/socket.png')"
for i in 1 2 3; do cp "$root/tests/fixtures/hostile/png-text-length-2g.png" "$hostile/bomb $i.png"; done
cp "$root/tests/fixtures/documents/word97-plain.doc" "$hostile/sparse.doc"
truncate -s 3G "$hostile/sparse.doc"
convert -size 400x300 plasma:fractal -seed 4 -alpha off "$hostile/harbour.png"
convert -size 300x400 plasma:fractal -seed 7 -alpha off "$hostile/$(printf 'caf\xe9').png"
ls -l "$hostile"

local_trial_start 10
win=$(xdotool search --name '^Harborline' | head -1)
echo "window $win"
shot() { echo "shot $1"; timeout 10 import -window root "$shots/hostile-trial-$1.png"; }

# The list grown over the FTP bars' place.
grow_list
pinging 3 idle; wait $pinger
# Thumbnail view, then the folder.
xdotool mousemove 70 149 click 1; sleep 1
pinging 10 "hostile folder in the thumbnail view"
go "$hostile"
wait $pinger
shot thumbnails
# Back to the list view (the same button), then each file given opened
# with a double click.
xdotool mousemove 70 149 click 1; sleep 1
shot list
# The Folders bar pulled up again, so that the windows the files open in
# show below it.
xdotool mousemove 640 806 mousedown 1; sleep 0.3; xdotool mousemove 640 700; sleep 0.2
xdotool mousemove 640 480; sleep 0.3; xdotool mouseup 1; sleep 1
step=1
while [ $# -ge 2 ]; do
  pinging 6 "double click $step at $1,$2"
  xdotool mousemove "$1" "$2" click --repeat 2 --delay 80 1
  wait $pinger
  shot "open-$step"
  # A message the open showed is closed before the next.
  xdotool key Escape; sleep 0.5
  step=$((step + 1))
  shift 2
done
pinging 5 "leaving the folder"
go "$work/home"
wait $pinger
shot left
echo "--- the GUI thread's waits:"; cat "$work/pings"
grep -E 'VmHWM|VmPeak' "/proc/$app/status"
tail -5 "$work/harborftp.log"
local_trial_stop
sleep 1; rm -rf "$work"
