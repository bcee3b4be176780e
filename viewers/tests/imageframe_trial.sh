#!/bin/bash
# The image editor in the main window as a new user meets it: a picture
# opened from the local list, the image toolbar shown from View/Toolbar,
# 200 % from the Image menu's Zoom, a rubber band with the select tool,
# Area/Inverse, Copy from the Edit menu (read back with xclip), the zoom
# tool's drop-down, Shift+F10, Rotate and the Edit menu's Undo text, the
# pick-colour tool. Screens go to tests/artefacts/screenshots/image-frame-*.png.
#   unshare -n bash viewers/tests/imageframe_trial.sh [harborftp]
set -u
. "$(dirname "$0")/../../tests/tools/localtrial.sh"
convert -size 300x200 gradient:blue-yellow -fill red -draw "rectangle 20,20 80,80" BMP3:"$work/home/harbour.bmp"
local_trial_start 8
shot() { echo "shot $1"; timeout 10 import -window root "$shots/image-frame-$1.png"; }
# Home, then the picture.
xdotool mousemove 197 218 click --repeat 2 --delay 80 1; sleep 2
xdotool mousemove 218 198 click --repeat 2 --delay 80 1; sleep 4; shot 1-opened
# View, Toolbar, Image Toolbar.
xdotool mousemove 113 27 click 1; sleep 1
xdotool mousemove 150 158 mousemove 160 158 click 1; sleep 1; shot 2-view-toolbar
xdotool mousemove 400 158 mousemove 427 202 click 1; sleep 1.5
# Image, Zoom, 200%.
xdotool mousemove 160 27 click 1; sleep 1
xdotool mousemove 183 138; sleep 1; shot 3-image-zoom-menu
xdotool mousemove 340 138 mousemove 364 204 click 1; sleep 1.5
# The select tool from the toolbar and a rubber band.
xdotool mousemove 674 446 click 1; sleep 1
xdotool mousemove 800 500 mousedown 1 mousemove 830 530 mousemove 880 570 mousemove 960 640; sleep 0.8
shot 4-rubber-band
xdotool mouseup 1; sleep 1; shot 5-selected
# Image, Area, Inverse; then Edit, Copy.
xdotool mousemove 160 27 click 1; sleep 0.7
xdotool mousemove 180 116; sleep 0.8; shot 6-area-menu
xdotool mousemove 340 116 mousemove 369 160 click 1; sleep 0.8
xdotool mousemove 72 27 click 1; sleep 0.7
xdotool mousemove 100 94 click 1; sleep 1.5
echo "--- clipboard:"; xclip -o -selection clipboard -t TARGETS
xclip -o -selection clipboard -t image/bmp > "$work/copied.bmp"
identify "$work/copied.bmp"
convert "$work/copied.bmp" "$shots/image-frame-7-copied.png"
# The zoom tool's drop-down, then Shift+F10 after a click that deselects.
xdotool mousemove 808 446 click 1; sleep 1; shot 8-zoom-drop-down
xdotool key Escape; sleep 0.5
xdotool mousemove 1000 700 click 1; sleep 0.3
xdotool key shift+F10; sleep 1; shot 9-context-menu
xdotool key Escape; sleep 0.5
# Rotate from the toolbar, the Edit menu names the step.
xdotool mousemove 830 446 click 1; sleep 1.5
xdotool mousemove 72 27 click 1; sleep 1; shot 10-edit-undo
xdotool key Escape; sleep 0.3
# The pick-colour tool; the bar follows the pointer.
xdotool mousemove 719 446 click 1; sleep 0.5
xdotool mousemove 900 600 sleep 0.5 mousemove 905 605; sleep 0.8; shot 11-pick-colour
tail -5 "$work/harborftp.log"
local_trial_stop
rm -rf "$work"
