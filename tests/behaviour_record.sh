#!/usr/bin/env bash
# Records how the program behaves over the recorder's table of cases
# (tests/behaviour/recorder.cpp) and compares the record with the one kept in
# the tree (CTest's kv_behaviour.record):
#   behaviour_record.sh RECORDER EXPECTED OUT [CASE...]
# With cases named, only they are recorded, into OUT, and nothing is compared.
# With KV_RECORD_UPDATE=1 the fresh record replaces EXPECTED.
# The recorder runs in a Wine virtual desktop of its own, which minimises
# windows as a window manager does and hides them at once (bare Xvfb takes
# about 2 s for each), on an X server of its own: on a shared screen that
# desktop would lie over the windows whose pixels other tests read.
set -u
recorder=$1 expected=$2 out=$3
shift 3
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/xvfb.sh"
start_xvfb || { echo "behaviour_record: no X server could be started" >&2; exit 1; }
trap 'kill $xvfb_pid 2>/dev/null' EXIT
mkdir -p "$(dirname "$out")"
rm -f "$out"
out_win="Z:$(realpath -m "$out" | tr / '\\')"
# A program in a virtual desktop does not hand its exit code back: the record
# is written last, once every case has run.
WINE_RUN_DESKTOP=kv-record-$$,1024x768 \
  "$root/scripts/wine-run.sh" "$recorder" "$out_win" "$@" </dev/null 2>&1 | tr -d '\r'
if [ ! -s "$out" ]; then
  echo "behaviour_record: the recorder wrote no record" >&2
  exit 1
fi
if [ $# -gt 0 ]; then
  echo "behaviour_record: $out (not compared: only some cases)"
  exit 0
fi
if [ "${KV_RECORD_UPDATE:-}" = 1 ]; then
  cp "$out" "$expected"
  echo "behaviour_record: $expected replaced"
  exit 0
fi
if ! diff -u "$expected" "$out"; then
  echo "behaviour_record: the program no longer behaves as $expected records (diff above: - kept, + now)" >&2
  exit 1
fi
echo "behaviour_record: $(grep -c '^== ' "$out") cases as recorded"
