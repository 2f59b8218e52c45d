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
cmake --build "$tools" --target zr_rawgen_tool -j "$(nproc)" >/dev/null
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
