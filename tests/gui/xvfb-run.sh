#!/usr/bin/env bash
# Runs one program on a private Xvfb display (Unix socket only, no TCP) with the fixed font set,
# so that real windows can be shown and captured.
# Usage: xvfb-run.sh <program> [arguments...]
set -euo pipefail
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "xvfb-run.sh: Xvfb is not installed (scripts/deps.sh installs it)" >&2
  exit 1
fi
work=$(mktemp -d)
xpid=""
cleanup() {
  if [ -n "$xpid" ]; then kill "$xpid" 2>/dev/null || true; wait "$xpid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# The server takes a display number nobody uses: this Xvfb neither writes lock files nor
# refuses a number another server listens on, so the tests running side by side pick their
# numbers one at a time, under a lock held until the chosen server's socket exists.
sockets=/tmp/.X11-unix
exec 4>"/tmp/zr-xvfb-start.lock"
flock 4
n=100
while [ -e "$sockets/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1600x1200x24 -nolisten tcp -nolisten local -noreset 4>&- >"$work/xvfb.log" 2>&1 &
xpid=$!
for _ in $(seq 1 400); do
  [ -S "$sockets/X$n" ] && break
  if ! kill -0 "$xpid" 2>/dev/null; then cat "$work/xvfb.log" >&2; echo "xvfb-run.sh: Xvfb failed" >&2; exit 1; fi
  sleep 0.05
done
flock -u 4
exec 4>&-
if [ ! -S "$sockets/X$n" ]; then echo "xvfb-run.sh: Xvfb did not start" >&2; exit 1; fi
export DISPLAY=":$n"
export QT_QPA_PLATFORM=xcb
set +e
"$@"
rc=$?
set -e
exit $rc
