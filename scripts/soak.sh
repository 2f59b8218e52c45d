#!/usr/bin/env bash
# The long soak: record-and-download cycles through the driver's C interface against the
# simulated P camera, for MINUTES minutes at LOSS % random datagram loss each way on the link
# (made by the kernel inside the private test network), with a camera restart every 25th
# cycle. It prints the cycles, the frames compared, the failures by call and code, the false
# successes and the program's memory and open descriptors at the start and the end.
#
#   scripts/soak.sh MINUTES LOSS [BUILD_DIR] [-v]     e.g. scripts/soak.sh 10 1
#
# Needs root (network namespaces, nftables) and a build with tests (zr_soak). Exit status 0
# when no cycle gave a wrong frame or answered 0 for one.
set -euo pipefail
[ $# -ge 2 ] || { sed -n '2,11p' "$0" >&2; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
minutes=$1 loss=$2 build=$here/build/test
shift 2
if [ $# -gt 0 ] && [ "$1" != "-v" ]; then build=$1; shift; fi
prog=$build/testbin/zr_soak/zr_soak
[ -x "$prog" ] || { echo "$0: $prog is missing (cmake --build $build --target zr_soak)" >&2; exit 2; }
exec "$here/tests/netns/netns-run.sh" "$prog" "$minutes" "$loss" "$@"
