#!/bin/sh
# The quick-view pane tried as a user would, under a private Xvfb with
# openbox: a metafile, an icon, a Word document and a clipboard file holding
# text in the home folder are opened from the local list by a double click
# each and shown in preview windows. Screens go
# to the folder given (default /tmp). Run as root in a loopback-only
# namespace, from the source tree with the test build made:
#   unshare -n viewers/tests/quickview_trial.sh <output folder> [x y] ...
# Each x y pair is double-clicked in turn (the Home folder, then the files)
# and the screen taken after it.
# Only the processes it started are stopped, by their ids.
set -u
bin=${HARBORFTP:-build/test/bin/harborftp}
out=${1:-/tmp}
ip link set lo up 2>/dev/null
work=$(mktemp -d)
mkdir -p "$work/config" "$work/data" "$work/runtime" "$work/cache" "$work/home"
chmod 700 "$work/runtime"
cp tests/fixtures/metafiles/inkscape-harbour.wmf "$work/home/harbour.wmf"
cp tests/fixtures/icons/three.ico "$work/home/three.ico"
cp tests/fixtures/documents/notes-writer.doc "$work/home/notes.doc"
# A clipboard file with one text entry: the file header (0xC350, one
# entry), the entry (CF_TEXT, length, offset 93, a name of 79 bytes), the text.
python3 -c 'import struct,sys; t=b"High water 06:42, low water 00:31\r\nPilots on channel 12\0"
sys.stdout.buffer.write(struct.pack("<HHHII", 0xC350, 1, 1, len(t), 93) + bytes(79) + t)' >"$work/home/tides.clp"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
sleep 1.5
export DISPLAY=":$(cat "$work/display")"
openbox >"$work/openbox.log" 2>&1 &
wm=$!
sleep 1
XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" \
XDG_CACHE_HOME="$work/cache" HOME="$work/home" QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 "$bin" >"$work/harborftp.log" 2>&1 &
app=$!
sleep 8
import -window root "$out/qv-trial-1.png"
shift
step=2
while [ $# -ge 2 ]; do
    xdotool mousemove "$1" "$2" click --repeat 2 --delay 80 1
    sleep 4
    import -window root "$out/qv-trial-$step.png"
    step=$((step + 1))
    shift 2
done
kill "$app" "$wm" "$xvfb"
sleep 1
tail -5 "$work/harborftp.log"
rm -rf "$work"
