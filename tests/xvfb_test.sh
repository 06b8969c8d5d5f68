#!/usr/bin/env bash
# Two X servers asked for at the same moment get different displays, each
# its own: every start_xvfb of a pair, run a few times over, ends with a
# server that answers on the display it named, and no two name the same one
# (CTest's kv_scripts.xvfb).
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
one() {
  . "$root/scripts/xvfb.sh"
  if start_xvfb; then
    # Ours: the server answering there is the one this start made.
    xdpyinfo -display "$DISPLAY" >/dev/null 2>&1 && kill -0 "$xvfb_pid" && echo "$DISPLAY $xvfb_pid" >"$1"
    sleep 1
    kill "$xvfb_pid"
  fi
}
fails=0
for round in 1 2 3 4 5 6 7 8; do
  one "$out/a" & one "$out/b" &
  wait
  a=$(cat "$out/a" 2>/dev/null) b=$(cat "$out/b" 2>/dev/null)
  echo "round $round: ${a:-no server} / ${b:-no server}"
  if [ -z "$a" ] || [ -z "$b" ] || [ "${a% *}" = "${b% *}" ]; then fails=$((fails + 1)); fi
  rm -f "$out/a" "$out/b"
done
[ $fails -eq 0 ] || { echo "xvfb: $fails of 8 rounds failed" >&2; exit 1; }
