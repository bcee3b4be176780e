#!/bin/sh
# Screenshots of listview-show in each view mode, sorted by Size and while
# a row is renamed, under a private Xvfb with openbox. Run it as root in a
# loopback-only namespace, from the source tree with the test build made:
#   unshare -n tests/tools/listview_shots.sh
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
bin="$root/build/test/bin/listview-show"
out="$root/tests/artefacts/screenshots"
work=$(mktemp -d)
ip link set lo up
# A display number no other server uses.
Xvfb -displayfd 3 -screen 0 1024x700x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
sleep 1.5
display=$(cat "$work/display")
[ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
openbox >"$work/openbox.log" 2>&1 &
wm=$!
sleep 1
for mode in report icon small list; do
  ASAN_OPTIONS=detect_leaks=0 "$bin" "$mode" 300 >"$work/$mode.log" 2>&1 &
  shown=$!
  sleep 2.5
  window=$(xdotool search --name "Harborline list" | head -1)
  xdotool windowactivate --sync "$window" 2>/dev/null
  case $mode in
    report) name=list-view-report ;;
    icon) name=list-view-large-icons ;;
    small) name=list-view-small-icons ;;
    list) name=list-view-list ;;
  esac
  import -window root "$out/$name.png"
  if [ "$mode" = report ]; then
    # The Size header twice: ascending, then descending.
    xdotool mousemove --window "$window" 330 8 click 1
    sleep 0.6
    xdotool mousemove --window "$window" 330 8 click 1
    sleep 0.6
    import -window root "$out/list-view-report-size-descending.png"
    # A row, a range to a second one, then F2 on the focused row.
    xdotool mousemove --window "$window" 80 60 click 1
    xdotool keydown shift mousemove --window "$window" 80 120 click 1 keyup shift
    sleep 0.3
    xdotool key F2
    sleep 0.5
    xdotool type --delay 30 "renamed"
    import -window root "$out/list-view-rename.png"
    xdotool key Return
  fi
  kill "$shown"
  wait "$shown" 2>/dev/null
done
kill "$wm" "$xvfb"
rm -rf "$work"
