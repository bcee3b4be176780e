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
. "$(dirname "$0")/ftptrial.sh"
printf 'from the server\n' >"$work/ftp/pub/server.txt"
printf 'from home\n' >"$work/home/local.txt"
trial_start
# Home in the local tree: the list shows local.txt.
xdotool mousemove 84 216 click 1
sleep 2
shot panes-home
# local.txt from the local list onto the remote list's empty area.
xdotool mousemove 200 238 click 1
sleep 0.5
drag 200 238 1000 340 panes-local-over-remote
sleep 4
shot panes-uploaded
# server.txt (the second row) from the remote list back onto the local
# list's empty area.
xdotool mousemove 860 218 click 1
sleep 0.5
drag 860 218 400 350 panes-remote-over-local
sleep 4
shot panes-downloaded
echo "server:"; (cd "$work/ftp" && find . -type f | sort | xargs -I{} sh -c 'printf "%s: " {}; cat {}')
echo "home:"; (cd "$work/home" && find . -maxdepth 1 -type f | sort | xargs -I{} sh -c 'printf "%s: " {}; cat {}')
trial_stop
