#!/usr/bin/env bash
# Runs a command in a fresh network namespace: loopback up, multicast routed to it, nothing
# else reachable. Nested: netns.sh --inside CMD... is what runs inside the namespace.
set -euo pipefail
if [ "${1:-}" = "--inside" ]; then
  shift
  ip link set lo up
  ip link set lo multicast on
  ip route add 224.0.0.0/4 dev lo 2>/dev/null || true
  ip -6 route add ff00::/8 dev lo table local 2>/dev/null || true
  # Tells a test which namespace is its own to change (tests/p2p adds a second lo address).
  MARLUNE_NETNS_INODE=$(stat -L -c %i /proc/self/ns/net)
  export MARLUNE_NETNS_INODE
  exec "$@"
fi
exec unshare --net "$0" --inside "$@"
