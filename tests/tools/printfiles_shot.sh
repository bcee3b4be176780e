#!/bin/sh
# The Print Files dialog as a user meets it: printfiles-trial (the test
# build) over three files (a text, a PNG image and a Word document) in text
# mode, the Text page shown, the screenshot, then Application Print; the
# three PDFs are read back with pdftotext and pdftoppm. Run as root in a
# loopback-only namespace:
#   unshare -n tests/tools/printfiles_shot.sh
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
bin="$root/build/test/bin/printfiles-trial"
out="$root/tests/artefacts/screenshots/printfiles-dialog.png"
work=$(mktemp -d)
ip link set lo up
mkdir -p "$work/config" "$work/data" "$work/runtime" "$work/cache" "$work/home" "$work/out"
chmod 700 "$work/runtime"
printf 'Berth\t4 is free\r\nPilot boards at dawn\r\n' >"$work/berths.txt"
cp "$root/tests/fixtures/rasters/rgb.png" "$root/tests/fixtures/documents/notes-writer.doc" "$work/"
Xvfb -displayfd 3 -screen 0 1024x700x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
sleep 1.5
export DISPLAY=":$(cat "$work/display")"
openbox >"$work/openbox.log" 2>&1 &
wm=$!
sleep 1
XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" \
XDG_CACHE_HOME="$work/cache" HOME="$work/home" ASAN_OPTIONS=detect_leaks=0 \
  "$bin" 1 "$work/out/job" "$work/berths.txt" "$work/rgb.png" "$work/notes-writer.doc" >"$work/trial.log" 2>&1 &
app=$!
sleep 4
window=$(xdotool search --name "^Print Files$" | head -1)
eval "$(xdotool getwindowgeometry --shell "$window")"
# The Text tab, then the picture.
xdotool mousemove $((X + 106)) $((Y + 4)) click 1
sleep 0.7
import -window root "$out"
# Application Print.
xdotool mousemove $((X + 485)) $((Y + 29)) click 1
for _ in 1 2 3 4 5 6 7 8 9 10; do
  grep -q WM_PRINTDLG_DONE "$work/trial.log" && break
  sleep 1
done
status=0
grep -q WM_PRINTDLG_DONE "$work/trial.log" || { echo "the dialog did not report its end"; status=1; }
pdftotext "$work/out/job-file1.pdf" - | grep -q "Pilot boards at dawn" || { echo "text file not printed"; status=1; }
pdftoppm -r 20 -png "$work/out/job-file2.pdf" "$work/out/image" && [ -s "$work/out/image-1.png" ] ||
  { echo "image not printed"; status=1; }
pdftotext "$work/out/job-file3.pdf" - | grep -q "Harbour notes" || { echo "document not printed"; status=1; }
[ $status = 0 ] && echo "three files printed, WM_PRINTDLG_DONE reached the owner"
kill "$app" 2>/dev/null
kill "$wm" "$xvfb"
rm -rf "$work"
exit $status
