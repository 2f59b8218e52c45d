#!/usr/bin/env bash
# Runs one program on a private Xvfb display (Unix socket only, no TCP) with the fixed font set,
# so that real windows can be shown and captured. The display number is chosen by Xvfb.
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
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -nolisten local -noreset 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xpid=$!
for _ in $(seq 1 200); do
  [ -s "$work/display" ] && break
  if ! kill -0 "$xpid" 2>/dev/null; then cat "$work/xvfb.log" >&2; echo "xvfb-run.sh: Xvfb failed" >&2; exit 1; fi
  sleep 0.05
done
if [ ! -s "$work/display" ]; then echo "xvfb-run.sh: Xvfb did not start" >&2; exit 1; fi
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb
set +e
"$@"
rc=$?
set -e
exit $rc
