#!/usr/bin/env bash
# Runs one X test on a display of its own: an Xvfb as scripts/testenv starts it, with openbox as the
# window manager, and a session bus with the accessibility bus (Qt's accessibility always on). X tests
# then run side by side without sharing focus, pointer, keyboard layout, clipboard or the
# accessibility tree. The main queues of the program, the test host and the widgets the test shows
# are watched for hangs (watch-hangs.sh): one fails the test. Runs inside
# scripts/testenv (its namespace keeps the X servers' keymap files apart). Listing a program's
# tests (--gtest_list_tests, at build time) needs no display and runs the program directly.
#   own-display.sh COMMAND [ARGS...]
set -euo pipefail

for argument; do
    [[ $argument == --gtest_list_tests ]] && exec "$@"
done

work=$(mktemp -d /tmp/pravio-display.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
        kill -9 "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap "exit 143" TERM INT HUP

# Each step waits for the state it needs; the bounds only end a broken start. A step that asks a
# server has a bound of its own: a server that took the connection may still never answer it.
until_ready() {
    local check=$1 what=$2
    for _ in $(seq 400); do
        eval "$check" && return 0
        sleep 0.025
    done
    echo "own-display.sh: $what did not start" >&2
    cat "$work"/*.log >&2 || true
    exit 1
}

# A display that Xvfb found free can still turn its clients away while the X servers of other runs
# come and go beside it: then another server, and its window manager, take over.
started=false
for attempt in 1 2 3 4 5; do
    : > "$work/display"
    exec 3> "$work/display"
    Xvfb -displayfd 3 -screen 0 2560x1440x24 -nolisten tcp +extension RANDR +extension COMPOSITE \
        >"$work/xvfb.log" 2>&1 &
    server=$!
    pids+=($server)
    exec 3>&-
    until_ready '[[ -s "$work/display" ]] || ! kill -0 $server 2>/dev/null' "Xvfb"
    export DISPLAY=":$(head -n1 "$work/display")"
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    manager=$!
    pids+=($manager)
    for _ in $(seq 400); do
        if timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
            started=true
            break 2
        fi
        kill -0 "$manager" 2>/dev/null && kill -0 "$server" 2>/dev/null || break
        sleep 0.025
    done
    echo "own-display.sh: display $DISPLAY or its window manager failed (attempt $attempt)" >&2
    kill "$manager" "$server" 2>/dev/null || true
done
if ! $started; then
    cat "$work/xvfb.log" "$work/openbox.log" >&2
    exit 1
fi

mkdir -m 0700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
dbus-daemon --session --nofork --nopidfile --print-address=5 5>"$work/session-bus" \
    2>"$work/session-bus.log" &
pids+=($!)
until_ready '[[ -s "$work/session-bus" ]]' "the session bus"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/session-bus")
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/at-spi.log" 2>&1 &
pids+=($!)
until_ready "dbus-send --session --print-reply --reply-timeout=2000 --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null 2>&1" "the accessibility bus"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

set +e
"$(dirname "$0")/watch-hangs.sh" "$@" &
pids=("$!" "${pids[@]}")
wait "${pids[0]}"
exit $?
