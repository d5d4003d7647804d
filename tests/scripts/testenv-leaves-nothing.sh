#!/usr/bin/env bash
# The test environment starts its own dbus-daemon, avahi-daemon, Xvfb and openbox; none of them
# may outlive a run, whether the command inside ends normally, fails, or the run is killed.
set -euo pipefail
# In a PID namespace of its own, so what other tests start meanwhile can't be mistaken for leftovers.
if [[ "${PRAVIO_LEAVES_NOTHING:-}" != inside ]]; then
    exec env PRAVIO_LEAVES_NOTHING=inside unshare --pid --mount --mount-proc --fork -- "$0" "$@"
fi
testenv=$1
# Start a fresh environment even when this runs inside one.
unset PRAVIO_TESTENV
daemons='dbus-daemon --system|avahi-daemon|Xvfb -displayfd|openbox --sm-disable'
snapshot() { pgrep -f "$daemons" | sort || true; }

before=$(snapshot)
"$testenv" true
"$testenv" sh -c 'exit 3' || [[ $? -eq 3 ]]
"$testenv" sleep 30 &
runner=$!
sleep 2
kill -KILL "$runner"
wait "$runner" 2>/dev/null || true
sleep 0.5
after=$(snapshot)
left=$(comm -13 <(echo "$before") <(echo "$after"))
if [[ -n "$left" ]]; then
    echo "left running:"; ps -o pid,args -p $(echo $left) || true
    exit 1
fi
echo "1 passed, 0 failed"
