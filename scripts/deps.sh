#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some are missing.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config ccache
      libgtest-dev libgmock-dev libbenchmark-dev
      libjpeg62-turbo-dev libusb-1.0-0-dev
      qt6-base-dev
      xvfb fontconfig fonts-liberation fonts-dejavu-core
      libtiff-dev libpng-dev libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
      libtiff-tools pngcheck imagemagick ffmpeg xdotool
      iproute2 util-linux nftables
      clang libclang-rt-14-dev lld)
# The benchmarks also measure OpenCV's and LibRaw's demosaic beside ours: "deps.sh --bench".
if [ "${1:-}" = "--bench" ]; then
  pkgs+=(libopencv-dev libraw-dev)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  # A CI machine is set up afresh for every run: dpkg need not sync every file it unpacks.
  unsafe_io=()
  [ -n "${CI:-}" ] && unsafe_io=(-o Dpkg::Options::=--force-unsafe-io)
  $SUDO apt-get install -y -qq --no-install-recommends "${unsafe_io[@]}" "${missing[@]}"
fi
