#!/usr/bin/env bash
# Builds the deliverables in release mode, installs them into ./prefix and runs the main job.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
build="$root/build/release"
prefix="$root/prefix"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZR_BUILD_TESTS=OFF \
      -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --build "$build" -j "$(nproc)"
cmake --install "$build" >/dev/null
echo "Installed deliverables in $prefix:"
find "$prefix" -type f | sed "s|^$prefix/|  |" | sort

# The main job: a RAW recording made by the generator (a test tool, built in its own tree)
# is opened as a camera by the installed example, downloaded frame by frame as a new RAW
# recording and read back through the installed driver.
tools="$root/build/release-tools"
cmake -S "$root" -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZR_BUILD_TESTS=ON >/dev/null
cmake --build "$tools" --target zr_rawgen_tool zr_psim -j "$(nproc)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tools/bin/zr_rawgen" "$work/recording" --type 10 --frames 16 --size 96x32 --depth 8 --colour
"$prefix/bin/zr_example" "$work/recording" "$work/download"
if cmp -s <(tail -c +4097 "$work/recording/Image.raw") <(tail -c +4097 "$work/download/Image.raw"); then
  echo "Downloaded frames equal the recording's."
else
  echo "Downloaded frames differ from the recording's." >&2
  exit 1
fi

# The main job on the network: the simulated P family camera (a test tool) answers inside a
# private network namespace pair; the installed example finds it by discovery, records 16
# frames with 4 before the trigger, downloads them as a RAW recording and reads it back. The
# simulator then writes the frames it recorded (oldest first), and every downloaded frame slot
# (a 4-byte length, then the frame as the camera stored it) must hold exactly those bytes.
export ZR_MAIN_PREFIX="$prefix" ZR_MAIN_PSIM="$tools/bin/zr_psim" ZR_MAIN_WORK="$work"
"$root/tests/netns/netns-run.sh" bash -c '
  set -euo pipefail
  w="$ZR_MAIN_WORK"
  mkfifo "$w/psim.in"
  ip netns exec "$ZR_NETNS_CAM" "$ZR_MAIN_PSIM" --bind "$ZR_CAM_IP" --roi 320x240 --fps 400 \
      --name MainJobCam <"$w/psim.in" >"$w/psim.out" &
  sim=$!
  exec 3>"$w/psim.in"
  waitfor() { for _ in $(seq 100); do grep -q "^$1" "$w/psim.out" && return 0; sleep 0.1; done; return 1; }
  waitfor READY
  "$ZR_MAIN_PREFIX/bin/zr_example" "$w/net"
  grep "^RECORDED" "$w/psim.out"
  echo "dump $w/recorded.bin" >&3
  waitfor DUMPED
  frames=$(sed -n "s/^DUMPED frames=\([0-9]*\) .*/\1/p" "$w/psim.out")
  bytes=$(sed -n "s/^DUMPED .* bytes=\([0-9]*\)$/\1/p" "$w/psim.out")
  echo quit >&3
  wait "$sim" || true
  raw="$w/net/Image.raw"
  slot=$(( $(od -An -tu4 -j4096 -N4 "$raw" | tr -d " ") + 4 ))
  [ "$(stat -c %s "$raw")" -eq $((4096 + frames * slot)) ] || { echo "download size differs" >&2; exit 1; }
  for k in $(seq 0 $((frames - 1))); do
    if ! cmp -s <(tail -c +$((4096 + k * slot + 5)) "$raw" | head -c "$bytes") \
                <(tail -c +$((k * bytes + 1)) "$w/recorded.bin" | head -c "$bytes"); then
      echo "Downloaded frame $k differs from the camera'"'"'s." >&2
      exit 1
    fi
  done
  echo "Downloaded $frames frames equal the simulated camera'"'"'s recording."
'
