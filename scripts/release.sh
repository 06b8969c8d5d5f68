#!/usr/bin/env bash
# Makes the release of the commit checked out: builds the product afresh
# (build-release/), signs it when given a certificate (scripts/sign.sh) and
# makes in the output folder the ZIP, SHA256SUMS of the ZIP and the
# executable, the notices and the bill of materials (scripts/release/package.py),
# and RELEASE-STAMP, which marks the folder as made here.
#   scripts/release.sh [OUT_DIR]      default: release/ in the checkout
# A relative OUT_DIR is taken from the folder the script is called from. An
# OUT_DIR that is not new, empty or an earlier release of this project stops
# the script before it builds, with nothing removed (scripts/release/outdir.sh).
# Signing takes KV_SIGN_CERT, KV_SIGN_KEY, KV_SIGN_PASS_FILE, KV_SIGN_CAFILE and
# KV_TIMESTAMP_URL (see scripts/sign.sh). Without KV_SIGN_CERT the release is
# unsigned, and says so.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/release}")
cd "$root"
build=$root/build-release
. scripts/release/outdir.sh
case $out/ in "$build"/*)
  echo "release: $out is inside $build, which every release makes afresh; name a folder elsewhere" >&2
  exit 1 ;;
esac
what=$(release_dir_check "$out") || exit 1
echo "release: $out: $what"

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
strings=$(/usr/bin/python3 scripts/release/pe.py "$exe")
revision=$(sed -n 's/^SourceRevision: //p' <<<"$strings")
version=$(sed -n 's/^FileVersion: //p' <<<"$strings")
[ "$revision" = "$commit" ] || { echo "release: the executable says it comes from '$revision', not $commit" >&2; exit 1; }

shipped=()
if [ -n "${KV_SIGN_CERT:-}" ]; then
  mkdir -p "$build/signed"
  bash scripts/sign.sh "$exe" "$build/signed/Smpl_Kelvane.exe"
  shipped=(--exe "$build/signed/Smpl_Kelvane.exe")
else
  echo "release: WARNING: no certificate given (KV_SIGN_CERT): this release is UNSIGNED" >&2
fi

# Made beside the output folder and put in its place once whole: a release
# that fails midway leaves the earlier one as it was.
mkdir -p "$(dirname "$out")"
staged=$(mktemp -d "$(dirname "$out")/.${out##*/}.new.XXXXXX")
trap 'rm -rf "$staged"' EXIT
chmod "$(printf '%o' $((0777 & ~$(umask))))" "$staged"
# Debian's own Python: its zlib is the one that compresses the ZIP.
/usr/bin/python3 scripts/release/package.py --build "$build" "${shipped[@]}" --source "$root" --out "$staged"
release_dir_stamp "$staged" "$version" "$commit"
release_dir_replace "$staged" "$out" || { echo "release: $out could not be replaced; the new release is left in $staged" >&2; trap - EXIT; exit 1; }
echo "== $out/SHA256SUMS"
cat "$out/SHA256SUMS"
