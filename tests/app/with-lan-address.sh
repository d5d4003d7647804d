#!/bin/sh
# Runs a command while the test namespace (scripts/testenv, as root) has one veth pair whose end
# holds 10.207.0.1/24, so the computer has an address on a "local network" that nothing outside
# the namespace sees; the pair is removed afterwards. The X server and the buses stay reachable,
# as they are only in this namespace.
set -e
name="eth7p$$"
peer="eth8p$$"
ip link add "$name" type veth peer name "$peer"
trap 'ip link del "$name" 2>/dev/null || true' EXIT INT TERM
ip addr add 10.207.0.1/24 dev "$name"
ip link set "$peer" up
ip link set "$name" up
"$@"
