#!/usr/bin/env bash
# Sets up what is missing, builds both flavours and runs the whole test suite
# under Wine. Ends with CTest's summary and the time each phase took; exits
# non-zero when a test fails.
#   build/      the product: 32-bit (PE32), with its architecture-bound tests
#   build-x64/  the same code for x64, every test, natively under 64-bit Wine
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

phases=() last=$(date +%s) began=$last
phase() {
  local now; now=$(date +%s)
  phases+=("$1 $((now - last)) s")
  last=$now
}

bash scripts/setup.sh
phase setup

# One X server and one Wine server for the whole run.
export WINE_RUN_PREFIX=$root/build/wineprefix
# Wine failing to start a test program is counted here (scripts/wine-run.sh).
export WINE_RUN_START_LOG=$root/build/wine-start-failures.log
cleanup() {
  [ -n "${pid32:-}" ] && kill "$pid32" 2>/dev/null || true
  [ -n "${prefix_pid:-}" ] && kill "$prefix_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  WINEPREFIX=$WINE_RUN_PREFIX wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  . scripts/xvfb.sh
  start_xvfb || { echo "test: no X server could be started" >&2; exit 1; }
fi
mkdir -p build
rm -f "$WINE_RUN_START_LOG"
# The Wine prefix is made while the compilers run.
scripts/wine-run.sh --prepare-prefix >build/prefix.log 2>&1 </dev/null &
prefix_pid=$!

cmake --preset mingw-i686 >/dev/null
cmake --build build
phase "build (PE32)"
cmake --preset mingw-x64 >/dev/null
cmake --build build-x64
phase "build (x64)"

wait $prefix_pid || { echo "test: the Wine prefix could not be made:" >&2; cat build/prefix.log >&2; exit 1; }
prefix_pid=
# Wine's services start once, and its server stays up between tests, so no
# test pays for either.
WINEPREFIX=$WINE_RUN_PREFIX wineserver -p
scripts/wine-run.sh build-x64/tests/kv_tests.exe --gtest_list_tests >/dev/null 2>build/warm-up.log </dev/null ||
  { echo "test: Wine could not start the tests:" >&2; cat build/warm-up.log >&2; exit 1; }
phase "Wine prefix (beyond the builds)"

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
phase tests
echo "== 32-bit product (PE32) =="
cat "$log32"
echo "== 64-bit test flavour =="
cat "$root/build-x64/ctest.log"
if [ -s "$WINE_RUN_START_LOG" ]; then
  echo "== Wine failed to start a test program $(wc -l <"$WINE_RUN_START_LOG") time(s); each was started again, as no test had run:"
  cat "$WINE_RUN_START_LOG"
fi
echo "== phases: $(printf '%s, ' "${phases[@]}")total $(($(date +%s) - began)) s"
[ $rc32 -eq 0 ] && [ $rc64 -eq 0 ]
