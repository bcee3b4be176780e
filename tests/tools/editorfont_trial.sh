#!/bin/bash
# The editor font as a new user sets it: Options, General::Preview, the
# "Syntax/Hex Editor" font, "..." to Noto Mono 12, OK, File > Exit; the
# "syntax editor" settings tree is printed; a second start shows the font
# on the same page (screenshot editor-font-after-restart.png).
#   unshare -n bash tests/tools/editorfont_trial.sh [harborftp]
set -u
. "$(dirname "$0")/localtrial.sh"
local_trial_start 7
click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-1.5}"; }
font_page() {
  click 980 63 2     # Options on the toolbar
  click 296 258      # General::Preview
  click 780 385 1    # the Font list
  click 600 385      # Syntax/Hex Editor
}
exit_program() {
  click 20 27 1      # File
  click 45 252 4     # Exit
}
font_page
click 760 441 2      # "..."
click 426 329 0.5    # Noto Mono
click 658 287 0.5    # Regular
click 810 357 1      # 12
click 740 555        # OK in the font dialog
click 819 617        # OK in the options
exit_program
echo "--- the editor's settings tree:"
sed -n '/syntax%20editor/,/^k 5 .* Plain/p' "$work/config/harborline/registry/hive"
"$bin" >"$work/harborftp2.log" 2>&1 &
app=$!
sleep 7
font_page
timeout 10 import -window root "$shots/editor-font-after-restart.png"
echo "--- the page shows: $(xdotool getactivewindow getwindowname)"
click 905 617 1      # Cancel
exit_program
local_trial_stop
