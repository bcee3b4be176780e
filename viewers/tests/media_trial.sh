#!/bin/sh
# Videos and animations in the quick-view pane tried as a user would, under
# a private Xvfb with openbox: an AVI made by ffmpeg and an FLC built here
# (both a few seconds long) lie in the home folder and are opened from the
# local list by double clicks. Screens go to the folder given (default /tmp).
# Run as root in a loopback-only namespace, from the source tree with the
# test build made:
#   unshare -n viewers/tests/media_trial.sh <output folder> [x y wait] ...
# Each x y pair is double-clicked in turn (x "-": no click) and the screen
# taken `wait` seconds after it.
# Only the processes it started are stopped, by their ids.
set -u
bin=${HARBORFTP:-build/test/bin/harborftp}
out=${1:-/tmp}
ip link set lo up 2>/dev/null
work=$(mktemp -d)
mkdir -p "$work/config" "$work/data" "$work/runtime" "$work/cache" "$work/home"
chmod 700 "$work/runtime"
ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 250 -c:v mjpeg -q:v 3 \
    -pix_fmt yuvj420p "$work/home/harbour.avi"
# An FLC of 100 frames, 50 ms each: a colour chunk, then byte runs of bands
# that move one band a frame.
python3 - "$work/home/bands.flc" <<'PY'
import struct, sys
w, h, frames = 160, 120, 100
def chunk(kind, data):
    return struct.pack('<IH', 6 + len(data), kind) + data
def record(chunks):
    body = b''.join(chunks)
    return struct.pack('<IHH8x', 16 + len(body), 0xF1FA, len(chunks)) + body
colours = struct.pack('<H', 1) + bytes([0, 0]) + b''.join(bytes([(i * 37) % 256, (i * 91) % 256, (255 - i * 23) % 256]) for i in range(256))
out = b''
for n in range(frames):
    lines = b''
    for y in range(h):
        line = b''
        x = 0
        while x < w:
            run = min(20, w - x)
            line += bytes([run, ((x // 20 + y // 20 + n) % 12) * 20 + 5])
            x += run
        lines += bytes([len(line) // 2]) + line
    chunks = ([chunk(4, colours)] if n == 0 else []) + [chunk(15, lines)]
    out += record(chunks)
header = bytearray(128)
struct.pack_into('<IHHHHHHI', header, 0, 128 + len(out), 0xAF12, frames, w, h, 8, 0, 50)
open(sys.argv[1], 'wb').write(bytes(header) + out)
PY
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
import -window root "$out/media-trial-1.png"
shift
step=2
while [ $# -ge 3 ]; do
    [ "$1" = - ] || xdotool mousemove "$1" "$2" click --repeat 2 --delay 80 1
    sleep "$3"
    import -window root "$out/media-trial-$step.png"
    step=$((step + 1))
    shift 3
done
kill "$app" "$wm" "$xvfb"
sleep 1
tail -5 "$work/harborftp.log"
cp "$work/harborftp.log" "$out/media-trial.log"
rm -rf "$work"
