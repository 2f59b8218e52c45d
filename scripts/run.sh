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
