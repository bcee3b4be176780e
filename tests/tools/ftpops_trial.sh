#!/bin/sh
# A new user's try of the FTP operations under a private Xvfb with openbox:
# harborftp connects to a pyftpdlib server on loopback, a folder is queued
# for download from the tree's menu into an asked-for folder, and a file is
# downloaded now from the remote list's menu; screenshots of each step.
# Run it as root in a loopback-only namespace, from the source tree with
# the test build made:
#   unshare -n tests/tools/ftpops_trial.sh
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
bin="$root/build/test/bin/harborftp"
out="$root/tests/artefacts/screenshots"
work=$(mktemp -d)
ip link set lo up
mkdir -p "$work/home" "$work/ftp/pub/docs" "$work/dl"
printf 'first\n' >"$work/ftp/pub/one.txt"
printf 'second\n' >"$work/ftp/pub/docs/two.txt"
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
import -window root "$out/ftpops-connected.png"
# Answers the folder question with the download folder.
answer_folder() {
  sleep 1.5
  import -window root "$out/$1.png"
  xdotool mousemove 615 507 click --repeat 3 1
  xdotool key ctrl+a
  xdotool type --delay 20 "$work/dl"
  xdotool key Return
}
# The tree's "docs" folder: its menu, "Add to Download Queue".
xdotool mousemove 775 252 click 3
sleep 1
import -window root "$out/ftpops-tree-folder-menu.png"
xdotool mousemove 874 373 click 1
answer_folder ftpops-queue-download-ask
sleep 1.5
import -window root "$out/ftpops-folder-queued.png"
# The list's "one.txt": its menu, "Download".
xdotool mousemove 845 218 click 1
sleep 0.5
xdotool mousemove 845 218 click 3
sleep 1
import -window root "$out/ftpops-list-file-menu.png"
xdotool mousemove 902 274 click 1
answer_folder ftpops-list-download-ask
sleep 3
import -window root "$out/ftpops-list-downloaded.png"
echo "downloaded:"; (cd "$work/dl" && find . | sort)
kill "$app" 2>/dev/null
wait "$app" 2>/dev/null
kill "$wm" "$xvfb" "$ftpd"
rm -rf "$work"
