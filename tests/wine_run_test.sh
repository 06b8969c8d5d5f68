#!/usr/bin/env bash
# How the Wine runner (scripts/wine-run.sh) judges a test program by its
# start mark (tests/started_mark.cpp): one that carries the mark and ends
# with 0 without leaving it fails; one whose mark cannot be written (here: a
# prefix without its Z: drive) says so and is judged by its exit status,
# never started again; one the host's loader aborted in its teardown after
# GoogleTest's PASSED is judged by that verdict; SIGINT or SIGTERM while one starts ends the run
# (CTest's kv_scripts.wine_run). A mark past MAX_PATH is written.
#   wine_run_test.sh MARKED UNMARKED WORK_DIR
# MARKED and UNMARKED are tests/runner_fixture.cpp built with and without the mark.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
marked=$1 unmarked=$2 work=$3
runner=$root/scripts/wine-run.sh
export WINE_RUN_PREFIX=${WINE_RUN_PREFIX:-$root/build/wineprefix}
rm -rf "$work"
mkdir -p "$work"
"$runner" --prepare-prefix || { echo "the Wine prefix could not be made" >&2; exit 1; }

# A prefix whose registry is a copy of the shared one and whose C: drive is
# the shared one's, without Z:.
noz=$work/prefix-without-z
mkdir -p "$noz/dosdevices"
cp -a "$WINE_RUN_PREFIX"/.update-timestamp "$WINE_RUN_PREFIX"/.kv-ready "$WINE_RUN_PREFIX"/*.reg "$noz"/
ln -s "$WINE_RUN_PREFIX/drive_c" "$noz/dosdevices/c:"
trap 'WINEPREFIX=$noz wineserver -k 2>/dev/null' EXIT

passed=0 failed=0
check() {
  if "${@:2}"; then passed=$((passed + 1)); echo "ok    $1"; else failed=$((failed + 1)); echo "FAIL  $1"; fi
}

# run NAME PROGRAM ARGS...: the runner's exit status in NAME.rc,
# its standard error in NAME.err, the starts it counted as failed in NAME.starts.
run() {
  local name=$1; shift
  env WINE_RUN_START_LOG="$work/$name.starts" "$runner" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null
  echo $? >"$work/$name.rc"
  touch "$work/$name.starts"
}
rc_is() { [ "$(cat "$work/$1.rc")" = "$2" ]; }
says() { grep -q -- "$2" "$work/$1.err"; }
starts() { [ "$(grep -c "starting it again" "$work/$1.err")" = "$2" ]; }

run marked0 "$marked" exit 0
check "a marked program that ends with 0 passes" rc_is marked0 0
run marked3 "$marked" exit 3
check "a marked program that ends with 3 fails with 3, started once" eval 'rc_is marked3 3 && starts marked3 0'

# The host's loader aborting in the teardown, after the program's verdict.
run teardown-passed "$marked" teardown PASSED
check "an abort in the teardown after GoogleTest's PASSED passes, saying so" \
  eval 'rc_is teardown-passed 0 && says teardown-passed "judged by GoogleTest.s own verdict" && starts teardown-passed 0'
run teardown-failed "$marked" teardown FAILED
check "  after FAILED it fails with the loader's status" rc_is teardown-failed 127
run teardown-unmarked "$unmarked" teardown PASSED
check "  from a program whose code is not known to have run it fails" eval '! rc_is teardown-unmarked 0'

run unmarked0 "$unmarked" exit 0
check "a program that carries the mark and ends with 0 without it fails" eval '! rc_is unmarked0 0'
check "  saying that no test ran" says unmarked0 "ended with exit status 0 without writing its start mark"

WINE_RUN_PREFIX=$noz run noz3 "$marked" exit 3
check "an unwritable mark is said" says noz3 "could not write its start mark"
check "  and the program is judged by its exit status, started once" eval 'rc_is noz3 3 && starts noz3 0 && [ ! -s "$work/noz3.starts" ]'
WINE_RUN_PREFIX=$noz run noz0 "$marked" exit 0
check "  an unwritable mark with 0 passes, as its code ran" eval 'rc_is noz0 0 && says noz0 "could not write its start mark"'

# A mark past MAX_PATH (a deep temporary folder) is written all the same.
long=$work/$(printf 'a%.0s' $(seq 120))/$(printf 'b%.0s' $(seq 120))/$(printf 'c%.0s' $(seq 120))
mkdir -p "$long"
TMPDIR=$long run long3 "$marked" exit 3
check "a mark past MAX_PATH is written: judged by its exit status, started once" \
  eval 'rc_is long3 3 && starts long3 0 && ! says long3 "could not write"'

# A signal while the program runs and has left no mark, as during a start.
stopped_by() {
  local sig=$1 name=stop-$1 pid i
  set -m   # the runner in its own process group, where SIGINT is not ignored
  # Without a display, so that it starts an X server of its own too.
  env -u DISPLAY WINE_RUN_START_LOG="$work/$name.starts" "$runner" "$unmarked" wait \
    >"$work/$name.out" 2>"$work/$name.err" </dev/null &
  pid=$!
  set +m
  # The program itself, not one of the runner's subshells, which bear its name too.
  for i in $(seq 100); do pgrep -P $pid -fx -- "$unmarked wait" >/dev/null && break; sleep 0.1; done
  kill -s "$sig" $pid
  for i in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then
    echo "      the runner still runs 10 s after SIG$sig:"; sed 's/^/      /' "$work/$name.err"
    pkill -KILL -P $pid; kill -KILL $pid
    wait $pid
    return 1
  fi
  wait $pid
  local rc=$?
  [ $rc = $((128 + $(kill -l "$sig"))) ] || { echo "      exit status $rc"; return 1; }
  says "$name" "stopped by SIG$sig" && starts "$name" 0 || return 1
  # Nothing of the run is left: neither the program nor the X server, each
  # known by the environment the runner gave it.
  local left
  for i in $(seq 50); do
    left=$(grep -lzxF "WINE_RUN_START_LOG=$work/$name.starts" /proc/[0-9]*/environ 2>/dev/null)
    [ -z "$left" ] && return 0
    sleep 0.1
  done
  for i in $left; do i=${i#/proc/}; echo "      left running: $(ps -o args= -p "${i%/environ}")"; done
  return 1
}
check "SIGTERM during a start stops the run, not started again" stopped_by TERM
check "SIGINT during a start stops the run, not started again" stopped_by INT

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
