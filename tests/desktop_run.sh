#!/usr/bin/env bash
# Runs the cases of a test program that need a window manager (minimising,
# hiding) in a Wine virtual desktop of their own, which minimises and hides
# windows as one does; bare Xvfb has none (CTest's kv_desktop.*):
#   desktop_run.sh TESTS_EXE FILTER
# The cases see KV_DESKTOP_TESTS=1; elsewhere they skip themselves. A program
# in a virtual desktop does not hand its exit code back: the verdict is
# GoogleTest's summary, which must show the cases passed and none skipped.
set -u
tests=$1 filter=$2
root=$(cd "$(dirname "$0")/.." && pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
KV_DESKTOP_TESTS=1 WINE_RUN_DESKTOP=kv-desktop-$$,1024x768 \
  "$root/scripts/wine-run.sh" "$tests" --gtest_filter="$filter" </dev/null 2>&1 | tr -d '\r' | tee "$log"
grep -q '^\[  PASSED  \] [1-9]' "$log" && ! grep -q -E '^\[  (FAILED|SKIPPED) ' "$log"
