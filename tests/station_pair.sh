#!/usr/bin/env bash
# Two station windows on two PCs writing one journal (CTest's kv_station.pair):
# each PC a Wine prefix of its own (the shared test prefix and a copy of it),
# each station recording under its own name into one shared folder, each
# catching the boards the other verified. The cases StationPair.* play the
# two operators, meeting through files in the shared folder.
#   station_pair.sh TESTS_EXE
#   WINE_RUN_PREFIX  the shared test prefix (default: build/wineprefix)
set -u
tests=$1
root=$(cd "$(dirname "$0")/.." && pwd)
run=$root/scripts/wine-run.sh
shared=${WINE_RUN_PREFIX:-$root/build/wineprefix}
second=$shared-pair

fail() { echo "station_pair: $*" >&2; exit 1; }

if [ ! -f "$second/.kv-ready" ]; then
  WINE_RUN_PREFIX=$shared "$run" "$tests" --gtest_list_tests >/dev/null </dev/null || fail "no shared prefix $shared"
  . "$root/scripts/prefix-copy.sh"
  copy_prefix "$shared" "$second" || fail "cannot copy $shared"
fi

meet=$(mktemp -d)
trap 'rm -rf "$meet"; WINEPREFIX=$second wineserver -k 2>/dev/null' EXIT
logA=$meet/a.log logB=$meet/b.log
winmeet="Z:${meet//\//\\}"
KV_PAIR_ROLE=A KV_PAIR_DIR=$winmeet WINE_RUN_PREFIX=$shared \
  "$run" "$tests" --gtest_filter=StationPair.Operator </dev/null >"$logA" 2>&1 &
a=$!
KV_PAIR_ROLE=B KV_PAIR_DIR=$winmeet WINE_RUN_PREFIX=$second \
  "$run" "$tests" --gtest_filter=StationPair.Operator </dev/null >"$logB" 2>&1 &
b=$!
wait $a; ra=$?
wait $b; rb=$?
echo "== station A (shared prefix), exit $ra"; tr -d '\r' <"$logA"
echo "== station B (second prefix), exit $rb"; tr -d '\r' <"$logB"
[ $ra -eq 0 ] && [ $rb -eq 0 ] &&
  grep -q '^\[  PASSED  \] 1 test' <(tr -d '\r' <"$logA") && grep -q '^\[  PASSED  \] 1 test' <(tr -d '\r' <"$logB")
