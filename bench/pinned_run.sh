#!/usr/bin/env bash
# What pinning costs a run: the real executable (x64 flavour) with /auto on a
# device capped at 40 MB/s, a 256 MiB user disk image written and then evicted
# from the system's cache before every run (posix_fadvise DONTNEED, from the
# Linux side), fingerprints on (a journal is kept), without and with
# images.sha256 in alternated rounds. The reference, in the same rounds: one
# plain pass that reads and hashes the images (16 KiB reads, SHA-256 through
# CNG), on the same evicted files. Goal: pinned <= unpinned + 1.05 x that
# pass, comparing medians; judged on each run's time outside its device
# stages (from the journal), since the simulator's pacing swings by seconds on
# a busy machine, and printed by wall time too. Passes or fails nothing.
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

# The journal's last run: from the press to its result, less the time inside
# its four stages (each from its first device call to its end), in seconds.
outside_stages() {
  python3 - "$st/logs/runs.csv" <<'PY'
import csv, datetime, sys
row = list(csv.DictReader(open(sys.argv[1], encoding='utf-8-sig')))[-1]
t = lambda s: datetime.datetime.strptime(s, '%Y-%m-%dT%H:%M:%S.%fZ')
stages = sum(float(row[s + '_ms']) for s in ('loader', 'writer', 'disk_write', 'disk_verify')) / 1000
print((t(row['ended_utc']) - t(row['started_utc'])).total_seconds() - stages)
PY
}

# One /auto run: its wall time and its time outside the device stages, in seconds.
run() {
  evict
  local t0 t1 rc=0
  t0=$(date +%s.%N)
  (cd "$st" && /usr/lib/wine/wine64 ./Smpl_Kelvane.exe /auto >"$build/bench-pinned.out" 2>&1 </dev/null) || rc=$?
  t1=$(date +%s.%N)
  [ $rc -eq 0 ] || { echo "pinned_run: a $1 run ended with $rc (see $st/logs/runs.csv)" >&2; exit 1; }
  echo "$(calc "$t1 - $t0") $(outside_stages)"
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
# The product's check of the images alone, without a window (evicted too).
checkpass() {
  evict
  cp "$build/bench-pinned.sha256" "$st/images.sha256"
  /usr/lib/wine/wine64 "$build/bench/kv_bench.exe" --check-images "$(winpath "$st")" >"$build/bench-pinned.check" 2>&1 </dev/null
  rm -f "$st/images.sha256"
  tr -d '\r' <"$build/bench-pinned.check" | awk '/^check/ {print $2}'
}

evict
echo "pinned_run: 40 KB loader, 100 KB writer, 256 MiB user disk; device $mbps MB/s; journal kept (fingerprints on)"
echo "  load before the rounds: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) processors"
echo "  cached after an eviction: $(resident) of the images"
echo "  Each run: its wall time (process start to end, the verdict's 3 s included), and the time from the press"
echo "  to the run's result outside its four device stages (the check, where pinned, falls there); the device"
echo "  stages are the same work in both and carry the pacing's swings on a busy machine."
echo "  The check alone: the product's image check without a window, on the same evicted images."
printf '  %-6s %21s %21s %11s %11s %8s\n' round "wall: unpinned pinned" "outside: unpinned pinned" read+hash "check alone" ratio
u=() p=() ou=() op=() h=() c=() r=() rw=()
for i in $(seq 1 "$rounds"); do
  # The order alternates, so that a drift of the machine's speed favours neither.
  if [ $((i % 2)) -eq 1 ]; then ui=$(unpinned); pi=$(pinned); else pi=$(pinned); ui=$(unpinned); fi
  hi=$(hashpass)
  ci=$(checkpass)
  read -r uw uo <<<"$ui"
  read -r pw po <<<"$pi"
  ri=$(calc "($po - $uo) / $hi")
  u+=("$uw"); p+=("$pw"); ou+=("$uo"); op+=("$po"); h+=("$hi"); c+=("$ci"); r+=("$ri"); rw+=("$(calc "($pw - $uw) / $hi")")
  printf '  %-6s %9.2fs %9.2fs   %9.3fs %9.3fs %10.3fs %10.3fs %8.3f\n' "$i" "$uw" "$pw" "$uo" "$po" "$hi" "$ci" "$ri"
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
spread() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.3f to %.3f", lo, hi}'; }
mu=$(median "${u[@]}"); mp=$(median "${p[@]}"); mou=$(median "${ou[@]}"); mop=$(median "${op[@]}"); mh=$(median "${h[@]}"); mc=$(median "${c[@]}")
printf '  median %9.2fs %9.2fs   %9.3fs %9.3fs %10.3fs %10.3fs\n' "$mu" "$mp" "$mou" "$mop" "$mh" "$mc"
echo "  spread: wall unpinned $(spread "${u[@]}") s, pinned $(spread "${p[@]}") s;"
echo "          outside unpinned $(spread "${ou[@]}") s, pinned $(spread "${op[@]}") s; read+hash $(spread "${h[@]}") s, check alone $(spread "${c[@]}") s"
echo "          ratio per round: outside $(spread "${r[@]}"), wall $(spread "${rw[@]}")"
verdict() { [ "$(calc "($1 <= $2) ? 1 : 0")" = 1 ] && echo met || echo MISSED; }
limit=$(calc "$mou + 1.05 * $mh")
printf '  goal: pinned <= unpinned + 1.05 x read+hash, outside the device stages (medians): %.3f s <= %.3f + 1.05 x %.3f = %.3f s: %s\n' \
  "$mop" "$mou" "$mh" "$limit" "$(verdict "$mop" "$limit")"
printf '        pinning costs %.3f read+hash passes (goal <= 1.05)\n' "$(calc "($mop - $mou) / $mh")"
wlimit=$(calc "$mu + 1.05 * $mh")
printf '        the same by wall time (medians): %.2f s <= %.2f + 1.05 x %.2f = %.2f s: %s (%.3f passes)\n' \
  "$mp" "$mu" "$mh" "$wlimit" "$(verdict "$mp" "$wlimit")" "$(calc "($mp - $mu) / $mh")"
echo "  load after the rounds: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$st"
