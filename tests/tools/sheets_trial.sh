#!/bin/bash
# An Excel workbook as a new user meets it: browse Home in the Folders bar,
# double-click a styled .xls (it opens in the spreadsheet pane), zoom in,
# find a cell, go to the next sheet, and print the sheet through the Print
# Files dialog to a PDF printer named in win.ini; screenshots of each step
# go to $OUT (default /tmp/sheets-trial).
#   unshare -n bash tests/tools/sheets_trial.sh [harborftp] [x y of the file row]
set -u
. "$(dirname "$0")/localtrial.sh"
out=${OUT:-/tmp/sheets-trial}
mkdir -p "$out" "$work/out" "$work/config/harborline"
cp "$root/tests/fixtures/sheets/styled.xls" "$work/home/harbour-dues.xls"
printf '[windows]\ndevice=PDF:%s/out/job,PDF,FILE:\n' "$work" >"$work/config/harborline/win.ini"
local_trial_start 7
shot() { echo "shot $1"; timeout 10 import -window root "$out/$1.png"; }
row_x=${2:-400}
row_y=${3:-238}
xdotool mousemove 84 216 click 1; sleep 2; shot 1-home
xdotool mousemove "$row_x" "$row_y" click --repeat 2 --delay 80 1; sleep 4; shot 2-opened
for step in ${STEPS:-}; do
  case $step in
    key:*) xdotool key "${step#key:}"; sleep 1.5 ;;
    type:*) xdotool type --delay 60 "${step#type:}"; sleep 1 ;;
    click:*) xy=${step#click:}; xdotool mousemove "${xy%,*}" "${xy#*,}" click 1; sleep 1.5 ;;
    rclick:*) xy=${step#rclick:}; xdotool mousemove "${xy%,*}" "${xy#*,}" click 3; sleep 1.5 ;;
    shot:*) shot "${step#shot:}" ;;
    wait:*) sleep "${step#wait:}" ;;
    dialog:*) # a click at x,y inside the "Print Files" dialog
      xy=${step#dialog:}
      window=$(xdotool search --name "^Print Files$" | head -1)
      eval "$(xdotool getwindowgeometry --shell "$window")"
      xdotool mousemove $((X + ${xy%,*})) $((Y + ${xy#*,})) click 1; sleep 4 ;;
  esac
done
echo "--- printed:"; ls -la "$work/out"
for pdf in "$work/out"/*.pdf; do
  [ -f "$pdf" ] || continue
  pdfinfo "$pdf" | grep Pages; pdftotext -layout "$pdf" - | grep -v "^ *$"
  pdftoppm -r 50 -f 1 -l 1 -png "$pdf" "$out/printed"
done
tail -5 "$work/harborftp.log"
local_trial_stop
rm -rf "$work"
