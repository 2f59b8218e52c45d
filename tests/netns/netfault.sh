#!/usr/bin/env bash
# Datagram loss made by the kernel inside the private test network (tests/netns/netns-run.sh):
# nftables rules drop chosen UDP datagrams between the host and the simulated camera, so that
# the port sees the loss a real link gives, not what a simulator chooses to leave out.
#
# Usage (inside netns-run.sh, as root):
#   netfault.sh loss  DIR CHAN PERCENT [CODE]  drop PERCENT % of the datagrams at random (0.1
#                                              steps: "1", "2.5"); with CODE (CHAN cmd) only
#                                              those of that command code
#   netfault.sh burst DIR CHAN K M             drop K datagrams in a row out of every M (the
#                                              first K of each M, counted per rule)
#   netfault.sh drop  DIR CODE [NTH [WORD]]    drop command-channel datagrams whose command
#                                              code (header byte 3) is CODE; with NTH > 0 only
#                                              the NTH such datagram (1 = the first, 0 = every
#                                              one); with WORD only those whose first payload
#                                              word (u32 at byte 8, little-endian: the parameter
#                                              of "Get Parameter", the item of "Get Info") is
#                                              WORD
#   netfault.sh dropped                        print how many datagrams the rules dropped
#   netfault.sh show                           print the rules
#   netfault.sh off                            remove every fault
#
#   DIR   to-camera | to-host | both
#   CHAN  cmd (commands and their replies: UDP to or from the camera's command port)
#         stream (the other UDP datagrams: the image stream; announcements are never touched)
#         all (both)
#   The command port is 1029 (P family); set ZR_CMD_PORT=1028 for the K family.
#
# Rules add up (each "loss", "burst" and "drop" appends one per direction; with DIR both each
# direction counts its own bursts and NTH); a datagram is dropped when any rule drops it. A
# retried command is another datagram: "drop to-camera 6 1" loses only the first "Get
# Parameter", and the port's second try gets through.
#
# From a test: tests/netns/NetFault.h runs this script (a CNetFault object removes its faults
# when it goes out of scope); by hand, e.g.
#   tests/netns/netns-run.sh bash -c 'tests/netns/netfault.sh loss both cmd 1; prog'
#
# A datagram is dropped where it arrives, on the input hook of the receiving namespace (the
# camera's for to-camera, the host's for to-host), never on the sender's output: there a drop
# fails the sender's sendto with EPERM, which a lossy link never does. Each namespace keeps its
# rules in its own table "inet zr_netfault"; "off" deletes both tables. Loopback traffic inside
# a namespace is never touched.
set -euo pipefail

usage() { sed -n '6,26p' "$0" >&2; exit 2; }
[ $# -ge 1 ] || usage
command -v nft >/dev/null || { echo "$0: 'nft' (nftables) is missing" >&2; exit 2; }

op=$1; shift
# Only the harness's own namespaces: the machine's own rules are never touched.
camns=${ZR_NETNS_CAM:-}; hostns=${ZR_NETNS_HOST:-}
case "$camns" in zrc-*) ;; *) echo "$0: run inside tests/netns/netns-run.sh (no camera namespace)" >&2; exit 2 ;; esac
case "$hostns" in zrh-*) ;; *) echo "$0: run inside tests/netns/netns-run.sh (no host namespace)" >&2; exit 2 ;; esac
[ -n "${ZR_CAM_IP:-}" ] || { echo "$0: ZR_CAM_IP is not set (run inside netns-run.sh)" >&2; exit 2; }
cmdport=${ZR_CMD_PORT:-1029}
case "$cmdport" in ''|*[!0-9]*) echo "$0: bad ZR_CMD_PORT" >&2; exit 2 ;; esac

table="inet zr_netfault"
nftns() { local ns=$1; shift; ip netns exec "$ns" nft "$@"; }
# The namespace where the datagrams of a direction arrive.
ns_of() { case "$1" in to-camera) echo "$camns" ;; to-host) echo "$hostns" ;; esac; }

ensure_table() {
  nftns "$1" list table $table >/dev/null 2>&1 && return 0
  printf '%s\n' "table $table {" "  chain in {" \
    "    type filter hook input priority -10; policy accept;" "    iif \"lo\" return" "  }" "}" |
    nftns "$1" -f -
}

number() { case "$1" in ''|*[!0-9]*) echo "$0: '$1' is not a number" >&2; exit 2 ;; esac; }
# Checked here, in the main shell: the helpers below run in command substitutions, where an
# exit would not stop the script.
check_dir() { case "$1" in to-camera|to-host|both) ;; *) echo "$0: bad direction '$1'" >&2; exit 2 ;; esac; }
check_chan() { case "$1" in cmd|stream|all) ;; *) echo "$0: bad channel '$1'" >&2; exit 2 ;; esac; }

directions() { case "$1" in both) echo "to-camera to-host" ;; *) echo "$1" ;; esac; }

# Match expressions of one direction and channel. The command channel is told by the
# command port (to the camera: destination port; to the host: source port); the others by
# the camera's address as destination or source.
selector() {
  local dir=$1 chan=$2 addr
  [ "$dir" = to-camera ] && addr="ip daddr $ZR_CAM_IP" || addr="ip saddr $ZR_CAM_IP"
  case "$chan" in
    cmd) [ "$dir" = to-camera ] && echo "udp dport $cmdport" || echo "udp sport $cmdport" ;;
    stream) echo "$addr udp sport != $cmdport udp dport != { $cmdport, 10506 }" ;;
    all) echo "$addr meta l4proto udp udp dport != 10506" ;;
  esac
}

add_rule() {
  local ns
  ns=$(ns_of "$1"); shift
  ensure_table "$ns"
  nftns "$ns" add rule $table in "$@"
}

case "$op" in
  loss)
    [ $# -eq 3 ] || [ $# -eq 4 ] || usage
    dir=$1; chan=$2; pct=$3; code=${4:-}
    check_dir "$dir"; check_chan "$chan"
    match=""
    if [ -n "$code" ]; then
      number "$code"
      { [ "$chan" = cmd ] && [ "$code" -le 255 ]; } || { echo "$0: a code needs CHAN cmd and one byte" >&2; exit 2; }
      match="@th,88,8 $code"
    fi
    # Tenths of a percent: "2.5" -> 25 of 1000.
    case "$pct" in
      *.*) whole=${pct%%.*}; frac=${pct#*.}; frac=${frac:0:1} ;;
      *) whole=$pct; frac=0 ;;
    esac
    number "${whole:-0}"; number "${frac:-0}"
    permille=$(( 10#${whole:-0} * 10 + 10#${frac:-0} ))
    [ "$permille" -le 1000 ] || { echo "$0: a loss above 100 %" >&2; exit 2; }
    for d in $(directions "$dir"); do
      add_rule "$d" $(selector "$d" "$chan") $match numgen random mod 1000 "<" "$permille" counter drop
    done ;;
  burst)
    [ $# -eq 4 ] || usage
    dir=$1; chan=$2; k=$3; m=$4
    check_dir "$dir"; check_chan "$chan"; number "$k"; number "$m"
    { [ "$m" -ge 1 ] && [ "$k" -le "$m" ]; } || { echo "$0: a burst needs 0 <= K <= M, M >= 1" >&2; exit 2; }
    for d in $(directions "$dir"); do
      add_rule "$d" $(selector "$d" "$chan") numgen inc mod "$m" "<" "$k" counter drop
    done ;;
  drop)
    [ $# -ge 2 ] && [ $# -le 4 ] || usage
    dir=$1; code=$2; nth=${3:-0}; word=${4:-}
    check_dir "$dir"; number "$code"; number "$nth"
    [ "$code" -le 255 ] || { echo "$0: a command code is one byte" >&2; exit 2; }
    # The UDP header is 8 bytes: the command code is at bit 88 of the transport header, the
    # first payload word at bit 128, in the datagram's own (little-endian) byte order.
    match="@th,88,8 $code"
    if [ -n "$word" ]; then
      number "$word"
      le=$(( ((word & 0xFF) << 24) | (((word >> 8) & 0xFF) << 16) | (((word >> 16) & 0xFF) << 8) | ((word >> 24) & 0xFF) ))
      match="$match @th,128,32 $le"
    fi
    # numgen inc counts only the datagrams that reached it: those that matched so far.
    count=""
    [ "$nth" -gt 0 ] && count="numgen inc mod 2147483647 == $(( nth - 1 ))"
    for d in $(directions "$dir"); do
      add_rule "$d" $(selector "$d" cmd) $match $count counter drop
    done ;;
  dropped)
    n=0
    for ns in "$hostns" "$camns"; do
      if nftns "$ns" list table $table >/dev/null 2>&1; then
        k=$(nftns "$ns" list chain $table in | awk '{for (i = 1; i < NF; ++i) if ($i == "packets") n += $(i + 1)} END {print n + 0}')
        n=$(( n + k ))
      fi
    done
    echo "$n" ;;
  show)
    for ns in "$hostns" "$camns"; do
      echo "# $ns"
      nftns "$ns" list table $table 2>/dev/null || true
    done ;;
  off)
    for ns in "$hostns" "$camns"; do nftns "$ns" delete table $table 2>/dev/null || true; done ;;
  *) usage ;;
esac
