#!/usr/bin/env bash
# Runs the utility on a demo station with the device simulator.
#   With a usable display: opens the dialog there for you to click.
#   Without one: runs under Xvfb, drives one whole run itself and saves
#   screenshots (start, mid-run, verdict) in shots/.
# The station is made anew in demo-station/ from the operator's package, the
# simulator as Kelvane.dll and generated images.
set -eu -o pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
station=$root/demo-station
shots=$root/shots

# A device that writes 4 MB/s, so a run takes long enough to watch.
throughput_mbps=4
disk_bytes=$((24 * 1024 * 1024))

bash scripts/setup.sh
cmake --preset mingw-i686 >/dev/null
cmake --build build --target package_zip devsim_cdecl

interactive=0
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  interactive=1
fi

echo "== demo station: $station"
rm -rf "$station"
cp -r build/package/Smpl_Kelvane "$station"
cp build/devsim/cdecl/Kelvane.dll "$station/"
# The simulator keeps the device (memory, storage, call log) in device/ beside it.
unset KELVANE_SIM_DIR
mkdir -p "$station/device"
printf '[sim]\r\nthroughput_mbps=%s\r\n' "$throughput_mbps" >"$station/device/sim.ini"
python3 - "$station" "$disk_bytes" <<'EOF'
import os, struct, sys
station, disk_bytes = sys.argv[1], int(sys.argv[2])
def write(rel, data):
    with open(os.path.join(station, rel), 'wb') as f:
        f.write(data)
write('USBUBP/usbubp.bin', os.urandom(64 * 1024))
write('ImageWriter/writer.bin', os.urandom(2 * 1024 * 1024))
# The user disk: 16 KiB, then its master boot record, whose first partition
# runs to the end of the image.
disk = bytearray(os.urandom(disk_bytes))
mbr = bytearray(512)
start = 2048 - 32
count = disk_bytes // 512 - 32 - start
mbr[446:462] = struct.pack('<B3sB3sII', 0x80, b'\0\0\0', 0x0C, b'\0\0\0', start, count)
mbr[510:512] = b'\x55\xaa'
disk[0x4000:0x4200] = mbr
write('output/user.fsf', bytes(disk))
EOF
( cd "$station" && ls -l Smpl_Kelvane.exe Kelvane.dll usbubp.ini USBUBP ImageWriter output )
echo "device speed: $throughput_mbps MB/s; device files and call log in $station/device"

if [ $interactive = 1 ]; then
  echo "== starting the utility on $DISPLAY"
  echo "   Where 32-bit code is emulated the program takes 1-2 minutes to show its"
  echo "   dialog: please wait. Press \"Restore/Upgrade system\", then Done."
  # A prefix of its own, whose windows the desktop's window manager handles
  # (the tests' prefix runs without one).
  WINE_RUN_WM=1 WINE_RUN_PREFIX=$root/build/wineprefix-desktop scripts/wine-run.sh "$station/Smpl_Kelvane.exe"
  echo "== the utility has ended; the device's call log: $station/device/calls.log"
  exit 0
fi

xvfb_pid=
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
. scripts/xvfb.sh
start_xvfb || { echo "demo: no X server could be started" >&2; exit 1; }

cmake --preset mingw-x64 >/dev/null
cmake --build build-x64 --target kv_demo_driver
rm -rf "$shots"
mkdir -p "$shots"

winpath() { local p=${1//\//\\}; echo "Z:$p"; }
# Mid-run is halfway through writing the user disk.
mid_ms=$((disk_bytes / throughput_mbps / 2000))
echo "== no display: one whole run under Xvfb $DISPLAY, screenshots in $shots"
echo "   Where 32-bit code is emulated the program takes 1-2 minutes to start:"
echo "   the driver waits for it patiently."
# In a virtual desktop Wine draws the title bars, which bare Xvfb lacks.
result=$(WINE_RUN_DESKTOP=Smpl_Kelvane,1280x1024 scripts/wine-run.sh build-x64/tests/kv_demo_driver.exe \
    "$(winpath "$station/Smpl_Kelvane.exe")" "$(winpath "$shots")" "$mid_ms" |
  while IFS= read -r line; do
    line=${line%$'\r'}
    case $line in
      "SHOT "*)
        name=${line#SHOT }
        import -window root "$shots/.$name.png" && mv "$shots/.$name.png" "$shots/$name.png" ||
          { echo "demo: screenshot $name failed" >&2; exit 1; }
        echo "           screenshot $shots/$name.png" >&2 ;;
      "RESULT "*) echo "$line" >&2; echo "$line" ;;
      *) echo "$line" >&2 ;;
    esac
  done)
echo "== screenshots in $shots; the device's call log: $station/device/calls.log"
if [ "${result#RESULT ok}" = "$result" ]; then
  echo "demo: the run did not end with \"Verify Successful!\" (see above)" >&2
  exit 1
fi
