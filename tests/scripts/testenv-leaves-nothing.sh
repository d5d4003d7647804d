#!/usr/bin/env bash
# The test environment starts its own dbus-daemon, avahi-daemon, Xvfb and openbox; none of them
# may outlive a run, whether the command inside ends normally, fails, or the run is killed.
# Every process of these runs carries a marker in its environment, so leftovers are found by it
# and nothing that other tests start meanwhile is mistaken for one.
set -euo pipefail
testenv=$1
# Start a fresh environment even when this runs inside one.
unset PRAVIO_TESTENV
export PRAVIO_LEAVES_NOTHING_RUN="run-$$-$RANDOM"

leftovers() {
    local found=()
    for environ in /proc/[0-9]*/environ; do
        if tr '\0' '\n' <"$environ" 2>/dev/null | grep -qx "PRAVIO_LEAVES_NOTHING_RUN=$PRAVIO_LEAVES_NOTHING_RUN"; then
            local pid=${environ#/proc/}
            pid=${pid%/environ}
            [[ $pid != "$$" && $pid != "$BASHPID" ]] && found+=("$pid")
        fi
    done
    echo "${found[@]:-}"
}

"$testenv" true
"$testenv" sh -c 'exit 3' || [[ $? -eq 3 ]]
"$testenv" sleep 30 &
runner=$!
sleep 2
kill -KILL "$runner"
wait "$runner" 2>/dev/null || true
# The inner script cleans up on its own after the kill; give it the time its clean-up takes.
for _ in $(seq 50); do
    [[ -z "$(leftovers)" ]] && break
    sleep 0.1
done
left=$(leftovers)
if [[ -n "$left" ]]; then
    echo "left running:"; ps -o pid,args -p $left || true
    exit 1
fi
echo "1 passed, 0 failed"
