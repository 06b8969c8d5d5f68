#!/usr/bin/env bash
# Runs a Windows program under Wine: CTest's cross-compiling emulator, and the demo.
#   wine-run.sh PROGRAM [ARGS...]     or   wine-run.sh --prepare-prefix
#   WINE_RUN_PREFIX  the prefix (default: build/wineprefix of this checkout)
#   DISPLAY          used when set; otherwise one Xvfb is started for this call
#   WINE_RUN_DESKTOP name,WxH of a Wine virtual desktop to run in (optional)
#   WINE_RUN_WM=1    a window manager runs on the display: a prefix made now
#                    leaves the windows to it (the interactive demo's)
# A 64-bit program runs on the 64-bit loader directly. A 32-bit one runs on the
# 32-bit loader, which on machines without native 32-bit support goes through
# the user-mode emulator (see setup.sh) and costs about a minute to start.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
prog=$1; shift
export WINEPREFIX=${WINE_RUN_PREFIX:-$root/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export LC_ALL=C.UTF-8

if [ ! -f "$WINEPREFIX/.kv-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"          # parallel tests: the first one makes the prefix
  flock 9
  if [ ! -f "$WINEPREFIX/.kv-ready" ]; then
    bfm=/proc/sys/fs/binfmt_misc/qemu-i386
    # The prefix's 32-bit half would be set up by emulated programs for many
    # minutes; the 64-bit half is made natively and the 32-bit system folder
    # is filled with Wine's own 32-bit libraries instead.
    emulated=0
    if [ -e $bfm ] && [ "$(head -1 $bfm)" = enabled ]; then
      emulated=1
      trap 'echo 1 > '$bfm EXIT                     # never left off,
      trap 'echo 1 > '$bfm'; exit 1' INT TERM HUP    # even when this run is stopped
      echo 0 > $bfm
    fi
    if ! /usr/lib/wine/wine64 wineboot -i >"$WINEPREFIX.boot.log" 2>&1; then
      echo "wine-run: making the prefix $WINEPREFIX failed (see $WINEPREFIX.boot.log)" >&2
      exit 1
    fi
    # No window manager runs on the tests' X server, and Wine waits two
    # seconds for one each time a window with a caption is hidden or closed;
    # unmanaged, Wine places, shows and hides its windows itself.
    if [ "${WINE_RUN_WM:-0}" != 1 ] &&
       ! /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
         >>"$WINEPREFIX.boot.log" 2>&1; then
      echo "wine-run: setting up the prefix $WINEPREFIX failed (see $WINEPREFIX.boot.log)" >&2
      exit 1
    fi
    WINEPREFIX=$WINEPREFIX wineserver -w
    if [ $emulated = 1 ]; then echo 1 > $bfm; trap - EXIT INT TERM HUP; fi
    src=/usr/lib/i386-linux-gnu/wine/i386-windows
    dst=$WINEPREFIX/drive_c/windows/syswow64
    if [ -d $src ] && [ -z "$(ls -A "$dst" 2>/dev/null)" ]; then mkdir -p "$dst" && cp -n $src/* "$dst"/; fi
    touch "$WINEPREFIX/.kv-ready"
  fi
  flock -u 9
fi

# --prepare-prefix only makes the prefix (the test command does it while it builds).
[ "$prog" = --prepare-prefix ] && exit 0

# PE32+ (64-bit) or PE32: the optional header's magic, 0x20b or 0x10b.
loader=/usr/lib/wine/wine
pe=$(od -An -tu4 -j60 -N4 "$prog" 2>/dev/null | tr -d ' ')
if [ -n "$pe" ] && [ "$(od -An -tx2 -j$((pe + 24)) -N2 "$prog" | tr -d ' ')" = 020b ]; then
  loader=/usr/lib/wine/wine64
fi

# WINE_RUN_DESKTOP=name,WxH runs the program in a Wine virtual desktop, which
# draws title bars itself where no window manager runs (the demo's screenshots).
run=("$loader" "$prog")
if [ -n "${WINE_RUN_DESKTOP:-}" ]; then
  full=$(realpath "$prog")
  run=("$loader" explorer "/desktop=$WINE_RUN_DESKTOP" "Z:${full//\//\\}")
fi

# A run stopped by a signal ends: the program is ended, never started again,
# nothing is left behind (X server, files), and the signal is passed on.
xvfb_pid= child= stopped= out= err= mark=
cleanup() { rm -f ${out:+"$out"} ${err:+"$err"} ${mark:+"$mark"}; [ -n "$xvfb_pid" ] && kill $xvfb_pid 2>/dev/null; }
trap cleanup EXIT
for sig in INT TERM HUP; do
  trap 'stopped='$sig'; [ -n "$child" ] && kill $child 2>/dev/null' $sig
done
stop_if_asked() {
  [ -z "$stopped" ] && return
  echo "wine-run: stopped by SIG$stopped while $prog ran; it is not started again" >&2
  trap - EXIT; cleanup
  trap - "$stopped"; kill -s "$stopped" $$
  exit $((128 + $(kill -l "$stopped")))
}

if [ -z "${DISPLAY:-}" ]; then
  . "$root/scripts/xvfb.sh"
  start_xvfb || { echo "wine-run: no X server could be started" >&2; exit 1; }
  stop_if_asked
fi
if [ -t 1 ] && [ -z "$xvfb_pid" ]; then
  exec "${run[@]}" "$@"
fi

# The Wine server of this prefix: the one whose working folder is the
# prefix's server folder (server-DEVICE-INODE of the prefix, in hex).
server_state() {
  local dir pid
  dir=server-$(stat -c %D "$WINEPREFIX" 2>/dev/null)-$(printf %x "$(stat -c %i "$WINEPREFIX" 2>/dev/null)")
  for pid in $(pgrep -x 'wineserver(32|64)?' 2>/dev/null); do
    case $(readlink "/proc/$pid/cwd" 2>/dev/null) in */"$dir") echo "running (pid $pid)"; return ;; esac
  done
  echo "not running"
}

# Output that a reader waits on (CTest, a pipe, $(...)) goes through files,
# followed as they grow: Wine starts its desktop process from the first
# program that needs it, with that program's standard error, and the desktop
# lives on while any program uses it, so the reader would wait for the end of
# this output long after the program has ended.
out=$(mktemp) err=$(mktemp) mark=$(mktemp -u)
# The test programs leave this file as their own code starts
# (tests/started_mark.cpp); their binary names the variable. One that cannot
# leave it says so on standard error, in a line that begins with the name.
export KV_STARTED_MARK="Z:${mark//\//\\}"
marks=0
LC_ALL=C grep -qaP 'K\x00V\x00_\x00S\x00T\x00A\x00R\x00T\x00E\x00D\x00_\x00M\x00A\x00R\x00K\x00' "$prog" 2>/dev/null && marks=1

start() {
  server_before=$(server_state)
  "${run[@]}" "$@" <&0 >"$out" 2>"$err" &
  child=$!
  [ -n "$stopped" ] && kill $child 2>/dev/null   # a signal just before the start
  # They look every 20 ms whether the program has ended: every test waits that out.
  tail -s 0.02 -n +1 -f --pid=$child "$out" &
  tail_out=$!
  tail -s 0.02 -n +1 -f --pid=$child "$err" >&2 &
  tail_err=$!
  wait $child
  rc=$?
  [ $rc -gt 128 ] && kill -0 $child 2>/dev/null && { wait $child; rc=$?; }   # a trapped signal interrupted the wait
  child=
  wait $tail_out $tail_err   # they end, with the last lines, once the program is gone
  # Whether the program's own code ran: marked, started (its mark could not
  # be written), never (a program that leaves a mark and left none), unknown.
  if [ -e "$mark" ]; then
    started=marked
  elif LC_ALL=C grep -aq '^KV_STARTED_MARK not written' "$err"; then
    started=started
  elif [ $marks = 1 ]; then
    started=never
  else
    started=unknown
  fi
}

# A failure must say why, even when the program said nothing: a crash of ours
# and Wine failing to start the process look alike from the outside.
report() {
  local how="exit status $rc"
  [ $rc -gt 128 ] && how="$how (signal $(kill -l $((rc - 128)) 2>/dev/null || echo $((rc - 128))))"
  echo "wine-run: $prog ended with $how$([ -s "$out" ] || [ -s "$err" ] || echo ', printing nothing')"
  echo "wine-run: loader $loader, prefix $WINEPREFIX; its Wine server: $server_before at the start, $(server_state) now"
  case $started in
    marked) echo "wine-run: the program's own code had started" ;;
    started) echo "wine-run: the program's own code had started, but it could not write its start mark $KV_STARTED_MARK" ;;
    never) echo "wine-run: the program's own code never started: Wine failed to start it (a start failure, not a test result)" ;;
    *) echo "wine-run: this program leaves no sign of its start: whether its own code ran is not known" ;;
  esac
  if [ -s "$err" ]; then
    echo "wine-run: the last lines Wine and the program wrote to standard error:"
    tail -n 20 "$err" | sed 's/^/    /'
  else
    echo "wine-run: nothing was written to standard error (WINEDEBUG=$WINEDEBUG)"
  fi
}

# The host's loader can abort a process while Wine tears it down, after the
# program's own work has ended (glibc's "Inconsistency detected by ld.so:
# dl-fini.c ... _dl_fini: Assertion", status 127, seen once in some thousands
# of test processes). A test program that had printed GoogleTest's verdict
# before it is judged by that verdict; any other program keeps the failure.
ended_in_teardown() {
  [ $rc -eq 127 ] && [ $started = marked ] &&
    tail -n 1 "$err" | LC_ALL=C grep -aq '^Inconsistency detected by ld.so: dl-fini\.c: [0-9]*: _dl_fini: Assertion' &&
    LC_ALL=C grep -aq '^\[  PASSED  \] [0-9]* test' "$out" && ! LC_ALL=C grep -aq '^\[  FAILED  \]' "$out"
}

# A program whose own code never started ran no test: it is started again,
# at most twice, and each such start is counted in WINE_RUN_START_LOG (the
# test command prints the count); when it never starts it fails, even with
# an exit status of 0. A result once its code has started is the program's
# own, never repeated, also when it could not write its mark.
for attempt in 1 2 3; do
  stop_if_asked
  rm -f "$mark"
  start "$@"
  stop_if_asked
  if ended_in_teardown; then
    report >&2
    echo "wine-run: the host's loader aborted after the program's work ended; judged by GoogleTest's own verdict: passed" >&2
    rc=0
  elif [ $rc -ne 0 ] || [ $started = never ] || { [ ! -s "$out" ] && [ ! -s "$err" ]; }; then
    report >&2
  elif [ $started = started ]; then
    echo "wine-run: $prog could not write its start mark $KV_STARTED_MARK, but its own code ran: judged by its exit status" >&2
  fi
  if [ $started != never ]; then
    break
  fi
  if [ $attempt = 3 ]; then
    if [ $rc -eq 0 ]; then
      echo "wine-run: $prog ended with exit status 0 without writing its start mark, $attempt times: no test ran, so it fails" >&2
      rc=1
    fi
    break
  fi
  [ -n "${WINE_RUN_START_LOG:-}" ] &&
    echo "$(date -u +%FT%TZ) $prog $* : $rc, not started; Wine server $server_before" >>"$WINE_RUN_START_LOG"
  # Wine says why it could not start a program only on its error channel.
  [ "$WINEDEBUG" = -all ] && export WINEDEBUG=fixme-all
  echo "wine-run: starting it again (attempt $((attempt + 1)) of 3, WINEDEBUG=$WINEDEBUG)" >&2
done
exit $rc
