#!/bin/sh
# Runs a command in a network namespace of its own (needs root, as inside scripts/testenv): loopback
# plus one veth pair whose end eth7 holds 10.207.0.1/24, so the computer has an address on a
# "local network" that nothing outside the namespace sees.
exec unshare --net sh -c 'ip link set lo up &&
    ip link add eth7 type veth peer name eth8 &&
    ip addr add 10.207.0.1/24 dev eth7 &&
    ip link set eth8 up && ip link set eth7 up &&
    exec "$@"' sh "$@"
