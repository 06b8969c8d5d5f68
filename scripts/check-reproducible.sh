#!/usr/bin/env bash
# Checks that a commit's release is reproducible: clones it into two folders
# of different names, makes its unsigned release in each with
# scripts/release.sh, the second after the first, in another time zone and
# with another umask, then compares the two byte for byte. On a difference it
# names the PE sections or ZIP entries that differ. Takes two full builds of
# the product: about two minutes on a two-core machine.
#   scripts/check-reproducible.sh [COMMIT]      default: HEAD
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$root" rev-parse --verify "${1:-HEAD}^{commit}")
work=$(mktemp -d /tmp/kv-repro.XXXXXX)
trap 'rm -rf "$work"' EXIT
first=$work/a
second=$work/second-build-in-a-folder-with-a-longer-name

build() {
  git clone -q --no-checkout "$root" "$1"
  git -C "$1" -c advice.detachedHead=false checkout -q "$commit"
  env -u KV_SIGN_CERT bash "$1/scripts/release.sh" >"$1.log" 2>&1 ||
    { echo "check-reproducible: the release in $1 failed:" >&2; tail -30 "$1.log" >&2; exit 1; }
}
echo "== commit $commit"
echo "== first build:  $first"
(umask 022; TZ=UTC build "$first")
echo "== second build: $second (umask 077, TZ=Pacific/Kiritimati)"
(umask 077; TZ=Pacific/Kiritimati build "$second")
echo "== comparison"
/usr/bin/python3 "$root/scripts/release/compare.py" "$first/release" "$second/release" \
  "$first" "$second" "$first/build-release" "$second/build-release"
