#!/bin/bash
# The scheduler as a new user meets it. First run: harborftp starts hrblsche
# beside it (the tray-icon option) and saves its settings at the end. Second
# run: Tools > Stop Using Scheduler, the scheduler ended, Tools > Start Using
# Scheduler starts hrblsche again, and Tools > User Schedule Log shows both
# start entries. Screenshots go to /tmp/sched-N.png; the log view is kept as
# tests/artefacts/screenshots/scheduler-log.png.
#   unshare -n bash tests/tools/scheduler_trial.sh [harborftp]
set -u
. "$(dirname "$0")/localtrial.sh"
shot() { echo "shot $1"; timeout 10 import -window root "/tmp/sched-$1.png"; }
log="$work/data/harborline/Log/hrblsche.log"
# The running user scheduler, named by its window endpoint.
scheduler_pid() {
  ls "$work/runtime/harborline/win" 2>/dev/null | sed -n 's/^HRBLScheduler\.\([0-9]*\)\.sock$/\1/p' | head -1
}
end_scheduler() {
  local pid; pid=$(scheduler_pid)
  [ -n "$pid" ] && kill "$pid"
  for _ in $(seq 50); do [ -z "$(scheduler_pid)" ] && break; sleep 0.2; done
  rm -f "$work/runtime/harborline/win/HRBLScheduler.$pid.sock"
}
tools() { # the Tools menu, then the item's key
  win=$(xdotool search --sync --onlyvisible --pid "$app" | head -1)
  xdotool windowactivate --sync "$win"; sleep 0.5
  xdotool key alt+l; sleep 1; shot "$2"; xdotool key "$1"; sleep 2
}

local_trial_start 7
echo "--- first run, scheduler: $(scheduler_pid)"
xdotool windowactivate --sync "$(xdotool search --sync --onlyvisible --pid "$app" | head -1)"
xdotool key alt+F4
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.2; done
end_scheduler

"$bin" >"$work/harborftp.log" 2>&1 &
app=$!
sleep 7
tools s stop      # "Stop Using Scheduler"
end_scheduler
echo "--- after stop, scheduler: $(scheduler_pid)"
tools s start     # "Start Using Scheduler": starts hrblsche
for _ in $(seq 50); do [ -n "$(scheduler_pid)" ] && break; sleep 0.2; done
echo "--- after start, scheduler: $(scheduler_pid)"; ps -o pid,args -p "$(scheduler_pid)"
echo "--- the scheduler's log:"; tr -d '\r' < "$log"
tools l menu-log  # "User Schedule Log..."
shot log
cp /tmp/sched-log.png "$shots/scheduler-log.png"
xdotool key Escape; sleep 0.5
end_scheduler
local_trial_stop
