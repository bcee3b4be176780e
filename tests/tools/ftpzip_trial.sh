#!/bin/sh
# A new user's try of zip and upload under a private Xvfb with openbox:
# harborftp connects to a pyftpdlib server on loopback; the tree's folder
# menu "Manual Transfer" > "Zip for Upload..." asks for files, the "Zip and
# Upload" dialog packs them and the archive reaches the server, where
# `unzip -t` checks it; screenshots of each step.
# Run it as root in a loopback-only namespace, from the source tree with
# the test build made:
#   unshare -n tests/tools/ftpzip_trial.sh
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
bin="$root/build/test/bin/harborftp"
out="$root/tests/artefacts/screenshots"
work=$(mktemp -d)
ip link set lo up
mkdir -p "$work/home" "$work/ftp/pub/docs" "$work/local"
printf 'first\n' >"$work/ftp/pub/one.txt"
printf 'quarterly figures\n' >"$work/local/report.txt"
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
# The tree's "pub" folder: its menu, "Manual Transfer".
xdotool mousemove 760 234 click 3
sleep 1
import -window root "$out/ftpzip-tree-menu.png"
xdotool mousemove 835 333
sleep 1
xdotool key Right
sleep 1
import -window root "$out/ftpzip-manual-transfer.png"
xdotool key z
sleep 2
import -window root "$out/ftpzip-choose-files.png"
xdotool type --delay 20 "$work/local/report.txt"
xdotool key Return
sleep 2
import -window root "$out/ftpzip-dialog.png"
xdotool key Return
sleep 4
import -window root "$out/ftpzip-uploaded.png"
echo "server:"; (cd "$work/ftp" && find . | sort)
for f in "$work"/ftp/pub/*.zip; do [ -f "$f" ] && unzip -t "$f"; done
echo "private folders left:"; ls -d "$work"/home/.cache/harborline/zip-* /run/user/*/harborline/zip-* 2>/dev/null
kill "$app" 2>/dev/null
wait "$app" 2>/dev/null
kill "$wm" "$xvfb" "$ftpd"
rm -rf "$work"
