#!/usr/bin/env bash
# Runs a test binary inside its own network and mount namespace with a known set of
# interfaces, routes, resolv.conf and hosts file: netns_ifaces.sh TEST_BINARY [gtest args...]
# Exit 77 when this machine does not let us build the namespace.
#
#   veth0 192.0.2.1/24, 2001:db8:1::1/64  <-> veth1 (up, no address: nothing answers)
#   veth2 198.51.100.1/26, 2001:db8:2::1/48 <-> veth3 (default routes point here)
#   veth4 198.18.5.1/24 up, its peer veth5 down (no carrier: must not be listed)
#   veth6 100.64.0.1/24 under the label "veth6:cam" <-> veth7
#   blackhole 203.0.113.0/24 and 2001:db8:9::/48
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
  if ! unshare --net --mount true 2>/dev/null; then
    echo "netns_ifaces: cannot create network and mount namespaces (needs root)" >&2
    exit 77
  fi
  exec unshare --net --mount "$0" --inside "$@"
fi
shift

setup() {
  ip link set lo up
  ip link add veth0 type veth peer name veth1
  ip link add veth2 type veth peer name veth3
  ip link add veth4 type veth peer name veth5
  ip link add veth6 type veth peer name veth7
  for i in veth0 veth1 veth2 veth3 veth4 veth6 veth7; do ip link set "$i" up; done
  ip addr add 192.0.2.1/24 dev veth0
  ip -6 addr add 2001:db8:1::1/64 dev veth0 nodad
  ip addr add 198.51.100.1/26 dev veth2
  ip -6 addr add 2001:db8:2::1/48 dev veth2 nodad
  ip addr add 198.18.5.1/24 dev veth4
  ip addr add 100.64.0.1/24 dev veth6 label veth6:cam
  # Frames to .99 leave veth0 and are dropped by veth1: a peer that never answers.
  ip neigh add 192.0.2.99 lladdr 02:00:00:00:00:99 dev veth0 nud permanent
  ip -6 neigh add 2001:db8:1::99 lladdr 02:00:00:00:00:99 dev veth0 nud permanent
  ip route add default via 198.51.100.62 dev veth2 metric 100
  ip route add default via 192.0.2.254 dev veth0 metric 500
  ip -6 route add default via 2001:db8:2::fe dev veth2 metric 100
  ip route add blackhole 203.0.113.0/24
  ip -6 route add blackhole 2001:db8:9::/48
}
if ! setup 2>/dev/null; then
  echo "netns_ifaces: cannot create veth interfaces here" >&2
  exit 77
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Name servers on loopback refuse at once, so failed look-ups are quick.
printf '# nameserver 192.0.2.7\nnameservers 192.0.2.8\nnameserver ::1\nnameserver 127.0.0.1\noptions attempts:1\n' >"$tmp/resolv.conf"
printf '127.0.0.1 localhost\n::1 localhost\n192.0.2.10 multi.test\n192.0.2.11 multi.test\n2001:db8:1::10 multi.test\n2001:db8:1::11 multi.test\n' >"$tmp/hosts"
mount --bind "$tmp/resolv.conf" /etc/resolv.conf
mount --bind "$tmp/hosts" /etc/hosts

MARLUNE_NETNS_CHILD=1 "$@"
