# Sourced by the FTP trials: a pyftpdlib server on loopback serving
# $work/ftp (user tester, password secret), a private Xvfb with openbox,
# and harborftp connected to ftp://127.0.0.1:2121/pub with its home in
# $work/home. Set up $work/ftp before calling trial_start; end with
# trial_stop. Needs root in a loopback-only namespace (unshare -n).
root=$(cd "$(dirname "$0")/../.." && pwd)
bin="$root/build/test/bin/harborftp"
out="$root/tests/artefacts/screenshots"
work=$(mktemp -d)
mkdir -p "$work/home" "$work/ftp/pub"

trial_start() {
  ip link set lo up
  /usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p 2121 -d "$work/ftp" -w -u tester -P secret >"$work/ftpd.log" 2>&1 &
  ftpd=$!
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  sleep 1.5
  display=$(cat "$work/display")
  [ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$display"
  openbox >"$work/openbox.log" 2>&1 &
  wm=$!
  sleep 1
  HOME="$work/home" ASAN_OPTIONS=detect_leaks=0 "$bin" "ftp://tester:secret@127.0.0.1:2121/pub" >"$work/app.log" 2>&1 &
  app=$!
  sleep 10
}

# shot NAME: the whole screen into the screenshots folder.
shot() {
  import -window root "$out/$1.png"
}

# drag X0 Y0 X1 Y1 NAME: press the left button at X0,Y0, move in six
# steps to X1,Y1, take the screenshot NAME on the way, release.
drag() {
  xdotool mousemove "$1" "$2"
  sleep 0.3
  xdotool mousedown 1
  for step in 1 2 3 4 5 6; do
    xdotool mousemove $(( $1 + ($3 - $1) * step / 6 )) $(( $2 + ($4 - $2) * step / 6 ))
    sleep 0.2
  done
  sleep 0.5
  shot "$5"
  xdotool mouseup 1
}

trial_stop() {
  kill "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  kill "$wm" "$xvfb" "$ftpd"
  rm -rf "$work"
}
