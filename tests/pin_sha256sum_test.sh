#!/usr/bin/env bash
# /pin's manifest as the Linux side reads it: the program pins a station whose
# names are in other letter case on disk and not all ASCII; the manifest must
# be byte for byte what sha256sum itself writes for those files, pass
# `sha256sum -c --strict`, and on a second /pin the first must be kept as
# images.sha256.bak.
#   pin_sha256sum_test.sh PRODUCT.exe SIMULATOR.dll WORK_DIR
set -eu
exe=$1
dll=$2
work=$3
root=$(cd "$(dirname "$0")/.." && pwd)

rm -rf "$work"
mkdir -p "$work/usbubp" "$work/ImageWriter" "$work/output"
cp "$exe" "$work/Smpl_Kelvane.exe"
cp "$dll" "$work/kelvane.dll"
printf '[USBUBP_DEF]\r\nADDRESS=0xFFE7A000\r\n' >"$work/usbubp.ini"
head -c 40000 /dev/urandom >"$work/usbubp/Loader.BIN"
head -c 100000 /dev/urandom >"$work/ImageWriter/writer.bin"
head -c 300000 /dev/urandom >"$work/output/disk été.fsf"
files=(kelvane.dll usbubp.ini usbubp/Loader.BIN ImageWriter/writer.bin "output/disk été.fsf")
cd "$work"

pin() {
  local rc=0
  "$root/scripts/wine-run.sh" ./Smpl_Kelvane.exe /pin /auto >pin.log 2>&1 </dev/null || rc=$?
  [ $rc -eq 0 ] || { echo "FAIL: /pin /auto ended with $rc"; cat pin.log; exit 1; }
}

pin
sha256sum "${files[@]}" >expected.sha256
cmp images.sha256 expected.sha256 || { echo "FAIL: not what sha256sum writes:"; cat -A images.sha256; exit 1; }
sha256sum -c --strict images.sha256 || { echo "FAIL: sha256sum -c"; exit 1; }
[ ! -e images.sha256.bak ] || { echo "FAIL: a .bak with nothing replaced"; exit 1; }

cp images.sha256 first.sha256
head -c 300001 /dev/urandom >"output/disk été.fsf"
pin
cmp images.sha256.bak first.sha256 || { echo "FAIL: the replaced manifest was not kept"; exit 1; }
sha256sum -c --strict images.sha256 || { echo "FAIL: sha256sum -c after the second /pin"; exit 1; }
[ ! -e images.sha256.tmp ] || { echo "FAIL: a temporary file was left"; exit 1; }
echo "PASS: /pin wrote what sha256sum writes, read back by sha256sum -c; the replaced one kept as .bak"
