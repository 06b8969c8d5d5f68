#!/usr/bin/env bash
# Sets up what is missing, builds both flavours and runs the whole test suite
# under Wine. Ends with CTest's summary; exits non-zero when a test fails.
#   build/      the product: 32-bit (PE32), with its architecture-bound tests
#   build-x64/  the same code for x64, every test, natively under 64-bit Wine
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
cmake --preset mingw-i686 >/dev/null
cmake --preset mingw-x64 >/dev/null
cmake --build build
cmake --build build-x64

# One X server and one Wine server for the whole run.
export WINE_RUN_PREFIX=$root/build/wineprefix
cleanup() {
  [ -n "${pid32:-}" ] && kill "$pid32" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  WINEPREFIX=$WINE_RUN_PREFIX wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  . scripts/xvfb.sh
  start_xvfb || { echo "test: no X server could be started" >&2; exit 1; }
fi
# Makes the prefix once and starts Wine's services, then keeps its server up
# between tests, so no test pays for either.
warm_up() {
  scripts/wine-run.sh build-x64/tests/kv_tests.exe --gtest_list_tests >/dev/null 2>"$root/build/warm-up.log" </dev/null ||
    { echo "test: Wine could not start the tests:" >&2; cat "$root/build/warm-up.log" >&2; exit 1; }
}
warm_up
WINEPREFIX=$WINE_RUN_PREFIX wineserver -w      # the server of that run ends first
WINEPREFIX=$WINE_RUN_PREFIX wineserver -p
warm_up

# The 32-bit processes mostly wait on their emulated start: run them beside
# the 64-bit suite, then show their summary first.
log32=$root/build/ctest-pe32.log
ctest --test-dir build --output-on-failure >"$log32" 2>&1 &
pid32=$!
set +e
ctest --test-dir build-x64 -j2 --output-on-failure > "$root/build-x64/ctest.log" 2>&1
rc64=$?
wait $pid32
rc32=$?
pid32=
set -e
echo "== 32-bit product (PE32) =="
cat "$log32"
echo "== 64-bit test flavour =="
cat "$root/build-x64/ctest.log"
[ $rc32 -eq 0 ] && [ $rc64 -eq 0 ]
