#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the whole test suite under Wine.
# Ends with CTest's summary; exits non-zero when a test fails.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
cmake --preset mingw-i686 >/dev/null
cmake --build build

# One X server and one Wine server for the whole run: each test is its own
# process, and starting either per test would cost more than most tests.
export WINE_RUN_PREFIX=$root/build/wineprefix
cleanup() {
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  WINEPREFIX=$WINE_RUN_PREFIX wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 130); do
    [ -e /tmp/.X$n-lock ] && continue
    Xvfb :$n -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    sleep 1
    if kill -0 "$xvfb_pid" 2>/dev/null; then export DISPLAY=:$n; break; fi
  done
fi
# Creates the prefix once, then keeps its server up between tests.
scripts/wine-run.sh build/tests/kv_tests.exe --gtest_list_tests >/dev/null
WINEPREFIX=$WINE_RUN_PREFIX wineserver -p

ctest --test-dir build -j2 --output-on-failure --timeout 300
