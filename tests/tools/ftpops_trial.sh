#!/bin/sh
# A new user's try of the FTP operations under a private Xvfb with openbox:
# harborftp connects to a pyftpdlib server on loopback, a folder is queued
# for download from the tree's menu into an asked-for folder, and a file is
# downloaded now from the remote list's menu; screenshots of each step.
# Run it as root in a loopback-only namespace, from the source tree with
# the test build made:
#   unshare -n tests/tools/ftpops_trial.sh
set -u
. "$(dirname "$0")/ftptrial.sh"
mkdir -p "$work/ftp/pub/docs" "$work/dl"
printf 'first\n' >"$work/ftp/pub/one.txt"
printf 'second\n' >"$work/ftp/pub/docs/two.txt"
trial_start
shot ftpops-connected
# Answers the folder question with the download folder.
answer_folder() {
  sleep 1.5
  shot $1
  xdotool mousemove 615 507 click --repeat 3 1
  xdotool key ctrl+a
  xdotool type --delay 20 "$work/dl"
  xdotool key Return
}
# The tree's "docs" folder: its menu, "Add to Download Queue".
xdotool mousemove 775 252 click 3
sleep 1
shot ftpops-tree-folder-menu
xdotool mousemove 874 373 click 1
answer_folder ftpops-queue-download-ask
sleep 1.5
shot ftpops-folder-queued
# The list's "one.txt": its menu, "Download".
xdotool mousemove 845 218 click 1
sleep 0.5
xdotool mousemove 845 218 click 3
sleep 1
shot ftpops-list-file-menu
xdotool mousemove 902 274 click 1
answer_folder ftpops-list-download-ask
sleep 3
shot ftpops-list-downloaded
echo "downloaded:"; (cd "$work/dl" && find . | sort)
trial_stop
