#!/bin/sh
# A new user's try of moving one file between the panes under a private
# Xvfb with openbox: harborftp connects to a pyftpdlib server on loopback,
# the Folders bar is pointed at the home folder, a file is dragged from the
# local list onto the remote list (it uploads into the shown folder) and a
# remote row is dragged back onto the local list (it downloads into the
# shown local folder); screenshots of each step.
# Run it as root in a loopback-only namespace, from the source tree with
# the test build made:
#   unshare -n tests/tools/panes_trial.sh
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
bin="$root/build/test/bin/harborftp"
out="$root/tests/artefacts/screenshots"
work=$(mktemp -d)
ip link set lo up
mkdir -p "$work/home" "$work/ftp/pub"
printf 'from the server\n' >"$work/ftp/pub/server.txt"
printf 'from home\n' >"$work/home/local.txt"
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
# Press at $1,$2, move in steps to $3,$4, a screenshot $5 on the way, release.
drag() {
  xdotool mousemove "$1" "$2"
  sleep 0.3
  xdotool mousedown 1
  for step in 1 2 3 4 5 6; do
    xdotool mousemove $(( $1 + ($3 - $1) * step / 6 )) $(( $2 + ($4 - $2) * step / 6 ))
    sleep 0.2
  done
  sleep 0.5
  import -window root "$out/$5.png"
  xdotool mouseup 1
}
# Home in the local tree: the list shows local.txt.
xdotool mousemove 84 216 click 1
sleep 2
import -window root "$out/panes-home.png"
# local.txt from the local list onto the remote list's empty area.
xdotool mousemove 200 238 click 1
sleep 0.5
drag 200 238 1000 340 panes-local-over-remote
sleep 4
import -window root "$out/panes-uploaded.png"
# server.txt from the remote list back onto the local list's empty area.
row=218
xdotool mousemove 860 "$row" click 1
sleep 0.5
drag 860 "$row" 400 350 panes-remote-over-local
sleep 4
import -window root "$out/panes-downloaded.png"
echo "server:"; (cd "$work/ftp" && find . -type f | sort | xargs -I{} sh -c 'printf "%s: " {}; cat {}')
echo "home:"; (cd "$work/home" && find . -maxdepth 1 -type f | sort | xargs -I{} sh -c 'printf "%s: " {}; cat {}')
kill "$app" 2>/dev/null
wait "$app" 2>/dev/null
kill "$wm" "$xvfb" "$ftpd"
rm -rf "$work"
