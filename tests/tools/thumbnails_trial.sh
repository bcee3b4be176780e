#!/bin/bash
# The thumbnail view as a new user meets it, the GUI thread's longest wait
# measured from outside by the window manager's ping (gui-ping): a folder of
# 1,000 pictures of every type ImageMagick writes that the list reads (some
# cut short, some huge, some not pictures at all) filling in the thumbnail
# view while the user scrolls, shown at two slider sizes, then a second
# visit served from the thumbnail cache, and a folder of 20,000 files
# listing while the user types in the address box and scrolls. Screenshots
# go to tests/artefacts/screenshots/thumbnails-trial-*.png; the waits are
# printed and kept in $work/pings.
#   unshare -n bash tests/tools/thumbnails_trial.sh [harborftp] [gui-ping]
set -u
. "$(dirname "$0")/localtrial.sh"
ping=${2:-$root/build/test/bin/gui-ping}
pics=$work/home/pictures
many=$work/home/many
mkdir -p "$pics" "$many" "$work/make"

# Originals: five pictures a type, of different sizes and shapes, and
# camera-sized JPEGs.
sizes=(640x480 300x800 1200x300 48x40 1600x1200)
for i in 1 2 3 4 5; do
  src=$work/make/p$i.png
  convert -size "${sizes[$((i - 1))]}" plasma:fractal -seed "$i" -gravity center -pointsize 40 -fill white \
    -annotate 0 "$i" -alpha off -depth 8 "$src"
  for ext in jpg gif bmp tif pcx; do convert "$src" "$work/make/p$i.$ext"; done
  # Targa through netpbm: ImageMagick's writer puts the rows upside down.
  convert "$src" ppm:- | ppmtotga -rgb > "$work/make/p$i.tga" 2>/dev/null
  convert "$src" -resize '256x256>' "$work/make/p$i.ico"
  convert "$src" "$work/make/p$i.pcd" 2>/dev/null
  ffmpeg -hide_banner -loglevel error -y -loop 1 -i "$src" -frames:v 2 -vf 'scale=trunc(iw/2)*2:trunc(ih/2)*2' \
    -c:v mjpeg "$work/make/p$i.avi"
done
convert -size 4000x3000 plasma:fractal -seed 9 -quality 90 "$work/make/p6.jpg"
# The bad ones: cut short, not pictures, empty, huge.
i=0
for f in "$work"/make/p?.*; do
  i=$((i + 1))
  head -c "$(( $(stat -c %s "$f") / 2 ))" "$f" > "$pics/cut $i.${f##*.}"
done
for i in $(seq 1 20); do echo "not a picture $i" > "$pics/notes $i.jpg"; done
for i in $(seq 1 10); do head -c 5000 /dev/urandom > "$pics/noise $i.png"; done
for i in $(seq 1 10); do : > "$pics/empty $i.gif"; done
convert -size 9000x9000 xc:skyblue "$pics/huge 81 megapixels.jpg"
convert -size 12000x10000 xc:salmon "$pics/huge 120 megapixels.jpg"
# A PNG whose header says 11,000 x 11,000 (its CRC made right).
convert -size 100x100 xc:khaki png:- | python3 -c "
import struct, sys, zlib
b = bytearray(sys.stdin.buffer.read())
b[16:24] = struct.pack('>II', 11000, 11000)
b[29:33] = struct.pack('>I', zlib.crc32(bytes(b[12:29])))
sys.stdout.buffer.write(b)" > "$pics/huge 121 megapixels.png"
# Copies of the originals up to 1,000 files.
count=0
while [ "$(ls "$pics" | wc -l)" -lt 1000 ]; do
  for f in "$work"/make/p?.*; do
    [ "$(ls "$pics" | wc -l)" -ge 1000 ] && break
    cp "$f" "$pics/$(printf 'photo %04d' "$count").${f##*.}"
    count=$((count + 1))
  done
done
echo "pictures: $(ls "$pics" | wc -l) files, $(du -sh "$pics" | cut -f1)"
python3 -c "
import os
for i in range(20000):
    open(os.path.join('$many', 'file %05d.dat' % i), 'w').close()"
echo "many: $(ls "$many" | wc -l) files"

local_trial_start 7
win=$(xdotool search --name '^Harborline' | head -1)
echo "window $win"
shot() { echo "shot $1"; timeout 10 import -window root "$shots/thumbnails-trial-$1.png"; }
scroll() { xdotool mousemove 400 300; for _ in $(seq 1 "$1"); do xdotool click 5; sleep 0.2; done; }

# The list grown over the FTP bars' place.
grow_list
pinging 3 idle; wait $pinger

# Thumbnail view, then the folder of pictures: listed, then filling while
# the user scrolls down and back.
xdotool mousemove 70 149 click 1; sleep 1
pinging 3 "1,000 pictures listing"
go "$pics"
wait $pinger
pinging 20 "1,000 pictures filling, scrolled"
scroll 15; sleep 2; xdotool mousemove 400 300; for _ in $(seq 1 15); do xdotool click 4; sleep 0.2; done
wait $pinger
shot pictures
# The first rows (the damaged, empty, huge and false pictures) at the
# slider's smallest and largest.
xdotool mousemove 1230 190 click 1; sleep 0.3; xdotool key Home; sleep 2
xdotool mousemove 476 149 click 1; sleep 0.3
xdotool key Home; sleep 3; shot pictures-small
xdotool key End; sleep 3; shot pictures-large
echo "cache: $(ls "$work/cache/thumbnails/large" 2>/dev/null | wc -l) large thumbnails"

# Away and back: the rows come from the cache now.
go "$work/home"; sleep 2
pinging 12 "1,000 pictures again, from the cache"
go "$pics"; sleep 2; scroll 15
wait $pinger
shot pictures-cached

# 20,000 files: typing and scrolling while they list.
pinging 20 "20,000 files listing"
go "$many"; sleep 0.2
xdotool mousemove 260 149 click 1; xdotool key ctrl+a; xdotool type --delay 40 "typed while it lists"
scroll 20
wait $pinger
shot many
echo "--- the GUI thread's waits:"; cat "$work/pings"
tail -5 "$work/harborftp.log"
local_trial_stop
# The pictures take a gigabyte or more.
sleep 1; rm -rf "$work"
