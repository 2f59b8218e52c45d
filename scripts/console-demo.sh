#!/usr/bin/env bash
# Starts the touch console StrovalDeck against the simulated P camera: the simulator answers in
# the camera side of a private network namespace pair (tests/netns/netns-run.sh, needs root),
# the console runs in the host side. Nothing reaches the machine's own network interfaces.
#
#   scripts/console-demo.sh            the console on your display ($DISPLAY, a local X server);
#                                      tap the camera tile to open it and see its live images
#   scripts/console-demo.sh --xvfb     the console on a private Xvfb display; the script opens
#                                      the camera, records, plays back and downloads, opens
#                                      the download in the viewer StrovalReplay, and writes
#                                      screenshots to build/console-demo/
#
# Run it as root, keeping your display, e.g.: sudo --preserve-env=DISPLAY,XAUTHORITY scripts/console-demo.sh
# The console keeps its settings and downloads in build/console-demo/home, not in your home.
# The simulated camera has a colour sensor and a 16 GB memory; its frames show a moving scene.
# The programs come from ./prefix (built and installed like scripts/run.sh when missing) and
# the simulator from build/release-tools.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=display
[ "${1:-}" = "--xvfb" ] && mode=xvfb
[ "$(id -u)" -eq 0 ] || { echo "$0: the network namespaces need root (see the usage above)" >&2; exit 2; }
if [ "$mode" = display ] && [ -z "${DISPLAY:-}" ]; then
  echo "$0: no DISPLAY; use --xvfb or keep your display (sudo --preserve-env=DISPLAY,XAUTHORITY)" >&2
  exit 2
fi

prefix="${ZR_PREFIX:-$root/prefix}"
if [ ! -x "$prefix/bin/StrovalDeck" ]; then
  "$root/scripts/deps.sh"
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZR_BUILD_TESTS=OFF \
        -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build "$root/build/release" -j "$(nproc)"
  cmake --install "$root/build/release" >/dev/null
fi
tools="${ZR_TOOLS:-$root/build/release-tools}"
if [ ! -x "$tools/bin/zr_psim" ]; then
  cmake -S "$root" -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZR_BUILD_TESTS=ON >/dev/null
  cmake --build "$tools" --target zr_psim -j "$(nproc)" >/dev/null
fi

demo="$root/build/console-demo"
mkdir -p "$demo/home"
export ZR_DEMO_DECK="$prefix/bin/StrovalDeck" ZR_DEMO_REPLAY="$prefix/bin/StrovalReplay" ZR_DEMO_PSIM="$tools/bin/zr_psim" ZR_DEMO_DIR="$demo"
export ZR_DEMO_MODE="$mode" ZR_DEMO_XVFB="$root/tests/gui/xvfb-run.sh"
exec "$root/tests/netns/netns-run.sh" bash -c '
  set -euo pipefail
  d="$ZR_DEMO_DIR"
  rm -f "$d/psim.in"
  mkfifo "$d/psim.in"
  # The scripted run downloads into an empty folder, so that the viewer shows its recording alone.
  [ "$ZR_DEMO_MODE" = display ] || rm -rf "$d/home/KVN/Download/"*
  mkdir -p "$d/home/KVN/Download"
  ip netns exec "$ZR_NETNS_CAM" "$ZR_DEMO_PSIM" --bind "$ZR_CAM_IP" --serial 7654321 --type 18 \
      --ctrlfw 130 --linkfw 150 --fps 200 --name DemoCam --roi 640x480 --large 1 --color 1 \
      --memory-mb 16384 \
      <"$d/psim.in" >"$d/psim.out" &
  exec 3>"$d/psim.in"
  for _ in $(seq 100); do grep -q "^READY" "$d/psim.out" && break; sleep 0.1; done
  grep -q "^READY" "$d/psim.out" || { echo "the simulated camera did not start" >&2; exit 1; }
  echo "Simulated P camera DemoCam at $ZR_CAM_IP; console host side $ZR_HOST_IP."
  export HOME="$d/home" XDG_CONFIG_HOME="$d/home/.config"
  if [ "$ZR_DEMO_MODE" = display ]; then
    echo "Tap the DemoCam tile to open the camera; System Menu > Exit ends the demo."
    "$ZR_DEMO_DECK"
  else
    "$ZR_DEMO_XVFB" bash -c "
      set -euo pipefail
      \"$ZR_DEMO_DECK\" &
      deck=\$!
      win=\$(xdotool search --sync --name \"Stroval Deck \\(powered by KVN\\)\" | head -n1)
      sleep 4                                   # the splash and the camera list
      import -window \"\$win\" \"$d/console-tiles.png\"
      xdotool mousemove --window \"\$win\" 160 140 click 1   # the first camera tile
      sleep 6                                   # opening, arming and live images
      import -window \"\$win\" \"$d/console-live.png\"
      xdotool mousemove --window \"\$win\" 472 693 click 1   # trigger: the recording ends
      sleep 8                                   # the recording, then its first frame played back
      import -window \"\$win\" \"$d/console-playback.png\"
      xdotool mousemove --window \"\$win\" 38 694 click 1    # save: the recording downloaded as RAW
      sleep 4
      import -window \"\$win\" \"$d/console-saved.png\"
      kill \$deck; wait \$deck 2>/dev/null || true
      # The viewer lists the same download folder; its first recording opened.
      \"$ZR_DEMO_REPLAY\" &
      replay=\$!
      rwin=\$(xdotool search --sync --name \"Stroval Replay \\(powered by KVN\\)\" | head -n1)
      sleep 5                                   # the splash and the recordings in the folder
      import -window \"\$rwin\" \"$d/replay-list.png\"
      xdotool mousemove --window \"\$rwin\" 520 365 click 1  # the recording: its first frame
      sleep 4
      import -window \"\$rwin\" \"$d/replay-frame.png\"
      kill \$replay; wait \$replay 2>/dev/null || true
    "
    echo "Screenshots in $d: console-tiles.png, console-live.png, console-playback.png, console-saved.png," \
         "replay-list.png and replay-frame.png"
  fi
  echo quit >&3
'
