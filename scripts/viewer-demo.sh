#!/usr/bin/env bash
# Builds and installs the viewer into ./prefix (as scripts/run.sh does), makes a folder of RAW
# recordings with the test generator and starts the installed viewer on it. Its settings are
# kept in a private store beside the recordings, so the user's own settings are not touched.
# Without a display the viewer runs on a private Xvfb display for ZR_DEMO_SECONDS seconds
# (default 10) and a screenshot of its first file page is written next to the recordings.
# Usage: viewer-demo.sh [FOLDER]   (default: build/viewer-demo)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
build="$root/build/release"
prefix="$root/prefix"
demo=$(realpath -m "${1:-$root/build/viewer-demo}")
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZR_BUILD_TESTS=OFF \
      -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$build" -j "${ZR_JOBS:-$(nproc)}" >/dev/null
cmake --install "$build" >/dev/null
tools="$root/build/release-tools"
cmake -S "$root" -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZR_BUILD_TESTS=ON >/dev/null
cmake --build "$tools" --target zr_rawgen_tool -j "${ZR_JOBS:-$(nproc)}" >/dev/null

rm -rf "$demo/recordings"
mkdir -p "$demo/recordings" "$demo/config/KVN"
gen="$tools/bin/zr_rawgen"
"$gen" "$demo/recordings/mono_8bit" --type 9 --frames 200 --pretrigger 50 --size 640x480 --depth 8
"$gen" "$demo/recordings/colour_8bit" --type 10 --frames 120 --size 640x480 --depth 8 --colour
"$gen" "$demo/recordings/mono_12bit" --type 9 --frames 100 --pretrigger 20 --size 512x384 --depth 12
"$gen" "$demo/recordings/segments" --type 9 --frames 90 --per-segment 30 --size 320x240 --depth 8
cat >"$demo/config/KVN/HX.conf" <<CONF
[Settings]
DownloadFolder=$demo/recordings
FileFilter=0
CONF
export XDG_CONFIG_HOME="$demo/config"
echo "Recordings in $demo/recordings; starting $prefix/bin/StrovalReplay"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$prefix/bin/StrovalReplay"
fi
echo "No display: running on a private Xvfb display for ${ZR_DEMO_SECONDS:-10} s"
export ZR_DEMO_SHOT="$demo/viewer.png" ZR_DEMO_SECONDS="${ZR_DEMO_SECONDS:-10}" ZR_DEMO_PREFIX="$prefix"
"$root/tests/gui/xvfb-run.sh" bash -c '
  "$ZR_DEMO_PREFIX/bin/StrovalReplay" &
  viewer=$!
  sleep "$ZR_DEMO_SECONDS"
  if command -v import >/dev/null 2>&1; then import -window root "$ZR_DEMO_SHOT" && echo "Screenshot: $ZR_DEMO_SHOT"; fi
  kill "$viewer"
  wait "$viewer" || true
'
