#!/usr/bin/env bash
# Makes the release of the commit checked out: builds the product afresh
# (build-release/), signs it when given a certificate (scripts/sign.sh) and
# makes in the output folder the ZIP, SHA256SUMS of the ZIP and the
# executable, the notices and the bill of materials (scripts/release/package.py).
#   scripts/release.sh [OUT_DIR]      default: release/
# Signing takes KV_SIGN_CERT, KV_SIGN_KEY, KV_SIGN_PASS_FILE, KV_SIGN_CAFILE and
# KV_TIMESTAMP_URL (see scripts/sign.sh). Without KV_SIGN_CERT the release is
# unsigned, and says so.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$(realpath -m "${1:-$root/release}")
build=$root/build-release
# The output folder is emptied first: only an earlier release's, or a new one.
if [ -n "$(ls -A "$out" 2>/dev/null)" ] && [ ! -f "$out/SHA256SUMS" ]; then
  echo "release: $out holds files of something else than a release; name an empty or new folder" >&2
  exit 1
fi

# A release is made of a commit as it is: nothing changed, nothing added.
if [ -n "$(git status --porcelain)" ]; then
  echo "release: the checkout differs from its commit; commit or remove these first:" >&2
  git status --short >&2
  exit 1
fi
commit=$(git rev-parse HEAD)

bash scripts/setup.sh
rm -rf "$build"
cmake --preset release >/dev/null
cmake --build build-release --target Smpl_Kelvane
exe=$build/Smpl_Kelvane.exe
revision=$(/usr/bin/python3 scripts/release/pe.py "$exe" | sed -n 's/^SourceRevision: //p')
[ "$revision" = "$commit" ] || { echo "release: the executable says it comes from '$revision', not $commit" >&2; exit 1; }

shipped=()
if [ -n "${KV_SIGN_CERT:-}" ]; then
  mkdir -p "$build/signed"
  bash scripts/sign.sh "$exe" "$build/signed/Smpl_Kelvane.exe"
  shipped=(--exe "$build/signed/Smpl_Kelvane.exe")
else
  echo "release: WARNING: no certificate given (KV_SIGN_CERT): this release is UNSIGNED" >&2
fi

rm -rf "$out"
mkdir -p "$out"
# Debian's own Python: its zlib is the one that compresses the ZIP.
/usr/bin/python3 scripts/release/package.py --build "$build" "${shipped[@]}" --source "$root" --out "$out"
echo "== $out/SHA256SUMS"
cat "$out/SHA256SUMS"
