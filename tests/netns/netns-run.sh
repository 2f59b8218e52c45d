#!/usr/bin/env bash
# Runs a command inside a private network: a "host" namespace where the command runs and a
# "camera" namespace for simulated cameras, joined by a veth pair on 10.77.0.0/24.
# Nothing here touches the machine's own interfaces; both namespaces are deleted on exit.
#
# Inside the command:
#   ZR_NETNS_CAM   name of the camera namespace (start a simulator with: ip netns exec "$ZR_NETNS_CAM" ...)
#   ZR_NETNS_HOST  name of the host namespace
#   ZR_HOST_IP / ZR_CAM_IP / ZR_NET_PREFIX / ZR_NET_BCAST  addresses of the pair
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 command [args...]" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "$0: network namespaces need root" >&2; exit 2; }
command -v ip >/dev/null || { echo "$0: 'ip' (iproute2) is missing" >&2; exit 2; }

id=$$-$RANDOM
host="zrh-$id"; cam="zrc-$id"
hif="zh$$"; cif="zc$$"
cleanup() {
  # Simulators a test left running in its namespaces are ended first, by their ids.
  for ns in "$cam" "$host"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
  done
  ip netns del "$host" 2>/dev/null || true
  ip netns del "$cam" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

ip netns add "$host"
ip netns add "$cam"
# The pair is created inside the host namespace, then one end moves to the camera side,
# so it never appears among the machine's own links.
ip -n "$host" link add "$hif" type veth peer name "$cif"
ip -n "$host" link set "$cif" netns "$cam"
ip -n "$host" addr add 10.77.0.1/24 broadcast 10.77.0.255 dev "$hif"
ip -n "$cam" addr add 10.77.0.2/24 broadcast 10.77.0.255 dev "$cif"
for ns in "$host" "$cam"; do ip -n "$ns" link set lo up; done
ip -n "$host" link set "$hif" up
ip -n "$cam" link set "$cif" up
# Default routes so that limited broadcasts (255.255.255.255) leave on the pair.
ip -n "$host" route add default dev "$hif"
ip -n "$cam" route add default dev "$cif"

export ZR_NETNS_HOST="$host" ZR_NETNS_CAM="$cam" ZR_HOST_IF="$hif" ZR_CAM_IF="$cif"
export ZR_HOST_IP=10.77.0.1 ZR_CAM_IP=10.77.0.2 ZR_NET_PREFIX=24 ZR_NET_BCAST=10.77.0.255
set +e
ip netns exec "$host" "$@"
rc=$?
exit $rc
