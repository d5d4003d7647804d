#!/usr/bin/env bash
# Runs a test with the main queue's hang watch on (shared/base/HangWatch.h): the program, the test
# host and the tests that show widgets write each turn of their main queue that waited or computed
# past its bound into a folder of this run's own, with where the main thread was. Those with widgets
# also note whether they are on the accessibility bus, as the tests run them with accessibility on.
# A test that left a hang there, or widgets off the bus, fails, showing what was written, whatever
# its own result.
#   watch-hangs.sh COMMAND [ARGS...]
set -uo pipefail

folder=$(mktemp -d /tmp/pravio-hangs.XXXXXX)
export PRAVIO_HANG_WATCH=$folder
child=
# Whether the processes that ask are on the accessibility bus is judged from outside them.
/usr/bin/python3 "$(dirname "$0")/accessibility_watch.py" "$folder" &
judge=$!

# Prints what the watch wrote; false when it found nothing wrong.
show_hangs() {
    local found=false file
    for file in "$folder"/hang-*; do
        [[ -e $file ]] || continue
        $found || echo "watch-hangs.sh: a main queue did not turn in time:" >&2
        found=true
        cat "$file" >&2
    done
    for file in "$folder"/accessibility-*.txt; do
        [[ -e $file ]] || continue
        if [[ $(head -n1 "$file") != registered ]]; then
            local pid=${file##*accessibility-}
            echo "watch-hangs.sh: process ${pid%.txt} showed widgets with accessibility off:" >&2
            cat "$file" >&2
            found=true
        fi
    done
    $found
}

stopped() {
    [[ -n $child ]] && kill -TERM "$child" 2>/dev/null && wait "$child"
    kill "$judge" 2>/dev/null
    show_hangs
    rm -rf "$folder"
    exit 143
}
trap stopped TERM INT HUP

# In the background, so a TERM reaches the trap at once instead of after the command ends.
"$@" &
child=$!
wait "$child"
status=$?
child=
kill "$judge" 2>/dev/null
wait "$judge" 2>/dev/null
if show_hangs && ((status == 0)); then
    status=1
fi
rm -rf "$folder"
exit $status
