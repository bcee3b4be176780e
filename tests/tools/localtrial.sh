# Sourced by the Folders bar trials: harborftp ($1, the README's optimised
# build by default) on a private Xvfb with openbox, its settings, data,
# cache and home all under $work. Make the files the trial needs under
# $work/home (and $work/config, $work/data) before local_trial_start;
# end with local_trial_stop. Needs root in a loopback-only namespace
# (unshare -n).
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-$root/build/release/bin/harborftp}
shots=$root/tests/artefacts/screenshots
work=$(mktemp -d)
mkdir -p "$work/config" "$work/data/applications" "$work/runtime" "$work/cache" "$work/home"
chmod 700 "$work/runtime"

# recorder_entry PROGRAM MIME: a desktop entry that runs the tests' argument
# recorder (its arguments into $work/recorded), the default for MIME.
recorder_entry() {
  cat > "$work/data/applications/recorder.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Argument Recorder
Exec=$1 $work/recorded %F
MimeType=$2;
ENTRY
  printf '[Default Applications]\n%s=recorder.desktop\n' "$2" > "$work/config/mimeapps.list"
}

# local_trial_start [SECONDS]: the X server, the window manager and the
# program, then time for its window (7 seconds by default).
local_trial_start() {
  ip link set lo up
  Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  sleep 1.5
  export DISPLAY=":$(cat "$work/display")"
  openbox >"$work/openbox.log" 2>&1 &
  wm=$!
  export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" \
    XDG_CACHE_HOME="$work/cache" HOME="$work/home"
  "$bin" >"$work/harborftp.log" 2>&1 &
  app=$!
  sleep "${1:-7}"
}

# The trash as gio lists it.
trash_list() {
  XDG_DATA_HOME="$work/data" dbus-run-session -- sh -c "gio trash --list" 2>/dev/null | head
}

# Helpers for the trials that watch the GUI thread ($win the main window,
# $ping the gui-ping tool): pinging SECONDS LABEL measures in the background
# into $work/pings ($pinger its process); go PATH types the path into the
# Folders bar's address box; grow_list hides the FTP bars from the View
# menu and pulls the Folders bar down to the status bar.
pinging() { ASAN_OPTIONS=detect_leaks=0 "$ping" "$win" "$1" "$2" >> "$work/pings" & pinger=$!; }
go() {
  xdotool mousemove 260 149 click 1; sleep 0.3
  xdotool key ctrl+a; xdotool type --delay 10 "$1"; xdotool key Return
}
grow_list() {
  xdotool mousemove 96 27 click 1; sleep 0.7; xdotool mousemove 143 70 click 1; sleep 1
  xdotool mousemove 96 27 click 1; sleep 0.7; xdotool mousemove 147 92 click 1; sleep 1
  xdotool mousemove 640 423 mousedown 1; sleep 0.3; xdotool mousemove 640 600; sleep 0.2
  xdotool mousemove 640 860; sleep 0.3; xdotool mouseup 1; sleep 1
}

local_trial_stop() {
  kill "$app" "$wm" "$xvfb"
}
