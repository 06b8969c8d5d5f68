#!/usr/bin/env bash
# Runs the DisplayScaling tests of kv_tests at one DPI (CTest's kv_display_scaling.DPI):
#   display_scaling.sh DPI KV_TESTS_EXE SHOTS_FOLDER
# Wine renders at the LogPixels of its prefix's registry, so the tests run in a
# prefix of their own per DPI, a copy of the shared test prefix (which stays at
# 96); on an X server of their own, so no other test's window is in the
# pictures; in a Wine virtual desktop, which draws title bars and minimised
# windows where bare Xvfb has no window manager. Each line "SHOT name" of the
# tests is answered with the X screen in SHOTS_FOLDER/name.png, kept for people
# to look at, and name.ppm for the tests to read.
#   WINE_RUN_PREFIX  the shared test prefix (default: build/wineprefix)
set -u
dpi=$1 tests=$2 shots=$3
root=$(cd "$(dirname "$0")/.." && pwd)
run=$root/scripts/wine-run.sh
shared=${WINE_RUN_PREFIX:-$root/build/wineprefix}
prefix=$shared-dpi$dpi

fail() { echo "display_scaling: $*" >&2; exit 1; }

if [ ! -f "$prefix/.kv-ready" ]; then
  WINE_RUN_PREFIX=$shared "$run" "$tests" --gtest_list_tests >/dev/null </dev/null ||
    fail "the shared prefix $shared could not be made"
  . "$root/scripts/prefix-copy.sh"
  copy_prefix "$shared" "$prefix" || fail "cannot copy $shared"
fi

. "$root/scripts/xvfb.sh"
start_xvfb || fail "no X server could be started"
trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null; kill $xvfb_pid 2>/dev/null' EXIT

# Every program reads the DPI as it starts: set it, then let this prefix's
# server and the services it started end, so that all start anew at this DPI.
WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
  /usr/lib/wine/wine64 reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 ||
  fail "cannot set LogPixels in $prefix"
WINEPREFIX=$prefix wineserver -w

rm -rf "$shots"
mkdir -p "$shots"
winshots="Z:${shots//\//\\}"
log=$shots/output.txt
# A program in a virtual desktop does not hand its exit code back: the verdict
# is GoogleTest's summary.
KV_DISPLAY_DPI=$dpi KV_DISPLAY_SHOTS=$winshots WINE_RUN_PREFIX=$prefix WINE_RUN_DESKTOP=kv-dpi$dpi,1280x1024 \
  "$run" "$tests" --gtest_filter='DisplayScaling.*' </dev/null 2>&1 |
  while IFS= read -r line; do
    line=${line%$'\r'}
    printf '%s\n' "$line"
    case $line in
      "SHOT "*)
        name=${line#SHOT }
        { import -window root -depth 8 "$shots/$name.png" &&
          convert "$shots/$name.png" "$shots/.$name.ppm" && mv "$shots/.$name.ppm" "$shots/$name.ppm"; } ||
          echo "display_scaling: screenshot $name failed" ;;
    esac
  done | tee "$log"

echo "display_scaling: screenshots at $dpi DPI in $shots"
grep -q '^\[  PASSED  \] [1-9]' "$log" && ! grep -q -E '^\[  (FAILED|SKIPPED) ' "$log"
