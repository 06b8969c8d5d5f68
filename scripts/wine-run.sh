#!/usr/bin/env bash
# Runs a Windows program under Wine with a private prefix inside the build tree.
# Used by CTest as the cross-compiling emulator, and by the demo.
#   WINE_RUN_PREFIX  prefix folder (default: <build>/wineprefix, found from the program path)
#   DISPLAY          used when set; otherwise one Xvfb per call is started.
set -u
prog=$1; shift
if [ -z "${WINE_RUN_PREFIX:-}" ]; then
  d=$(cd "$(dirname "$prog")" && pwd)
  while [ "$d" != / ] && [ ! -f "$d/CMakeCache.txt" ]; do d=$(dirname "$d"); done
  [ "$d" = / ] && d=${TMPDIR:-/tmp}
  WINE_RUN_PREFIX=$d/wineprefix
fi
export WINEPREFIX=$WINE_RUN_PREFIX
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export LC_ALL=C.UTF-8

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Several CTest jobs may arrive together: the first one creates the prefix.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
  flock -u 9
fi

if [ -n "${DISPLAY:-}" ]; then
  exec wine "$prog" "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" wine "$prog" "$@"
