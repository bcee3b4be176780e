#!/bin/sh
# Runs one fuzz target of the clang build (build/fuzz) for a while:
#   tests/fuzz/run.sh FAMILY SECONDS [JOBS]
# Its corpus grows in build/fuzz/corpus/FAMILY, starting from the family's
# seeds; what it finds (crash-*, leak-*, timeout-*, oom-*) goes to
# build/fuzz/findings/FAMILY/. A finding worth keeping is copied to
# tests/fuzz/reproducers/FAMILY/ once its fault is mended.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
family=$1
seconds=$2
jobs=${3:-1}
build=$root/build/fuzz
target=$build/bin/fuzz_$family
[ -x "$target" ] || { echo "no $target: build with -DHRBL_FUZZ=ON first (see tests/fuzz/README)" >&2; exit 2; }
corpus=$build/corpus/$family
findings=$build/findings/$family
mkdir -p "$corpus" "$findings"
# The seeds are copied once; the corpus keeps what the runs add.
if [ -z "$(ls -A "$corpus")" ]; then
  while read -r seed; do
    [ -n "$seed" ] && find "$seed" -type f -exec cp --backup=numbered {} "$corpus"/ \;
  done <"$build/tests/fuzz/seeds-$family.txt"
  [ -d "$root/tests/fuzz/reproducers/$family" ] && cp "$root/tests/fuzz/reproducers/$family"/* "$corpus"/
fi
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Ten seconds on one input or a gigabyte asked at once is a finding: the
# readers refuse far sooner. The readers' own output is closed; the
# sanitizers' and libFuzzer's reports still come.
cd "$findings"
# The run goes on past a finding, so that one known fault does not end it.
exec "$target" -fork="$jobs" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -malloc_limit_mb=1024 \
  -artifact_prefix="$findings/" -print_final_stats=1 -close_fd_mask=3 "$corpus"
