#!/usr/bin/env bash
# What pinning costs a run: the real executable (x64 flavour) with /auto on a
# device capped at 40 MB/s, a 256 MiB user disk image written and then evicted
# from the system's cache before every run (posix_fadvise DONTNEED, from the
# Linux side), fingerprints on (a journal is kept), without and with
# images.sha256 in alternated rounds. The reference, in the same rounds: one
# plain pass that reads and hashes the images (16 KiB reads, SHA-256 through
# CNG), on the same evicted files. Goal: pinned <= unpinned + 1.05 x that
# pass, comparing medians. Prints figures; passes or fails nothing.
#   bench/pinned_run.sh [ROUNDS]      (default 5; build build-x64 first)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-x64
rounds=${1:-5}
mbps=40
export WINEPREFIX=${WINE_RUN_PREFIX:-$root/build/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= LC_ALL=C.UTF-8
"$root/scripts/wine-run.sh" --prepare-prefix
if [ -z "${DISPLAY:-}" ]; then
  . "$root/scripts/xvfb.sh"
  start_xvfb || { echo "pinned_run: no X server could be started" >&2; exit 1; }
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
fi
wineserver -p60

st=$build/bench-pinned
rm -rf "$st"
mkdir -p "$st/USBUBP" "$st/ImageWriter" "$st/output" "$st/device"
cp "$build/Smpl_Kelvane.exe" "$st/"
cp "$build/devsim/cdecl/Kelvane.dll" "$st/"
printf '[USBUBP_DEF]\r\nADDRESS=0xFFE7A000\r\n[Writer]\r\nw0=Spi\r\n[Spi]\r\nDescription=SPI0\r\nAddress=30000\r\n' >"$st/usbubp.ini"
printf '[sim]\r\nthroughput_mbps=%d\r\nlog=0\r\n' $mbps >"$st/device/sim.ini"
head -c 40000 /dev/urandom >"$st/USBUBP/loader.bin"
head -c 100000 /dev/urandom >"$st/ImageWriter/writer.bin"
head -c $((256 << 20)) /dev/urandom >"$st/output/disk.fsf"
images=("$st/USBUBP/loader.bin" "$st/ImageWriter/writer.bin" "$st/output/disk.fsf")
(cd "$st" && sha256sum Kelvane.dll usbubp.ini USBUBP/loader.bin ImageWriter/writer.bin output/disk.fsf >"$build/bench-pinned.sha256")
calc() { awk "BEGIN {print $*}"; }
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

# Written to disk first, then dropped from the cache.
evict() {
  python3 - "${images[@]}" <<'PY'
import os, sys
for path in sys.argv[1:]:
    fd = os.open(path, os.O_RDONLY)
    os.fsync(fd)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)
PY
}
resident() { fincore -nb -o RES "${images[@]}" | awk '{s += $1} END {printf "%.1f MiB", s / 1048576}'; }

# One /auto run; its wall time in seconds.
run() {
  evict
  local t0 t1 rc=0
  t0=$(date +%s.%N)
  (cd "$st" && /usr/lib/wine/wine64 ./Smpl_Kelvane.exe /auto >"$build/bench-pinned.out" 2>&1 </dev/null) || rc=$?
  t1=$(date +%s.%N)
  [ $rc -eq 0 ] || { echo "pinned_run: a $1 run ended with $rc (see $st/logs/runs.csv)" >&2; exit 1; }
  calc "$t1 - $t0"
}
unpinned() { rm -f "$st/images.sha256"; run unpinned; }
pinned() { cp "$build/bench-pinned.sha256" "$st/images.sha256"; run pinned; }
hashpass() {
  evict
  local args=() f
  for f in "${images[@]}"; do args+=("$(winpath "$f")"); done
  /usr/lib/wine/wine64 "$build/bench/kv_bench.exe" --read-and-hash "${args[@]}" >"$build/bench-pinned.hash" 2>&1 </dev/null
  tr -d '\r' <"$build/bench-pinned.hash" | awk '/^read\+hash/ {print $4}'
}

evict
echo "pinned_run: 40 KB loader, 100 KB writer, 256 MiB user disk; device $mbps MB/s; journal kept (fingerprints on)"
echo "  load before the rounds: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) processors"
echo "  cached after an eviction: $(resident) of the images"
printf '  %-6s %10s %10s %10s %12s %8s\n' round unpinned pinned difference read+hash ratio
u=() p=() d=() h=() r=()
for i in $(seq 1 "$rounds"); do
  # The order alternates, so that a drift of the machine's speed favours neither.
  if [ $((i % 2)) -eq 1 ]; then ui=$(unpinned); pi=$(pinned); else pi=$(pinned); ui=$(unpinned); fi
  hi=$(hashpass)
  di=$(calc "$pi - $ui")
  ri=$(calc "$di / $hi")
  u+=("$ui"); p+=("$pi"); d+=("$di"); h+=("$hi"); r+=("$ri")
  printf '  %-6s %9.2fs %9.2fs %9.2fs %11.2fs %8.3f\n' "$i" "$ui" "$pi" "$di" "$hi" "$ri"
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
spread() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.2f to %.2f", lo, hi}'; }
mu=$(median "${u[@]}"); mp=$(median "${p[@]}"); mh=$(median "${h[@]}")
printf '  median %9.2fs %9.2fs %9.2fs %11.2fs\n' "$mu" "$mp" "$(calc "$mp - $mu")" "$mh"
echo "  spread: unpinned $(spread "${u[@]}") s, pinned $(spread "${p[@]}") s, read+hash $(spread "${h[@]}") s, ratio $(spread "${r[@]}")"
limit=$(calc "$mu + 1.05 * $mh")
ratio=$(calc "($mp - $mu) / $mh")
met=$(calc "($mp <= $limit) ? 1 : 0")
printf '  goal: pinned (median %.2f s) <= unpinned (%.2f s) + 1.05 x read+hash (%.2f s) = %.2f s: %s\n' \
  "$mp" "$mu" "$mh" "$limit" "$([ "$met" = 1 ] && echo met || echo MISSED)"
printf '  pinning cost %.3f read+hash passes (goal <= 1.05)\n' "$ratio"
echo "  load after the rounds: $(cut -d' ' -f1-3 /proc/loadavg)"
