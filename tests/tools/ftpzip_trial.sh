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
. "$(dirname "$0")/ftptrial.sh"
mkdir -p "$work/ftp/pub/docs" "$work/local"
printf 'first\n' >"$work/ftp/pub/one.txt"
printf 'quarterly figures\n' >"$work/local/report.txt"
trial_start
# The tree's "pub" folder: its menu, "Manual Transfer".
xdotool mousemove 760 234 click 3
sleep 1
shot ftpzip-tree-menu
xdotool mousemove 835 333
sleep 1
xdotool key Right
sleep 1
shot ftpzip-manual-transfer
xdotool key z
sleep 2
shot ftpzip-choose-files
xdotool type --delay 20 "$work/local/report.txt"
xdotool key Return
sleep 2
shot ftpzip-dialog
xdotool key Return
sleep 4
shot ftpzip-uploaded
echo "server:"; (cd "$work/ftp" && find . | sort)
for f in "$work"/ftp/pub/*.zip; do [ -f "$f" ] && unzip -t "$f"; done
echo "private folders left:"; ls -d "$work"/home/.cache/harborline/zip-* /run/user/*/harborline/zip-* 2>/dev/null
trial_stop
