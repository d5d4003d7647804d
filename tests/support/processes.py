"""What the program's end-to-end tests share for the processes they start and wait on."""
import re
import select
import subprocess
import time


def wait_for(check, timeout=20.0, what="the condition"):
    """The first true value of `check()`, asked every 0.1 s until `timeout` seconds have passed."""
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


def stop(process, grace=5.0):
    """SIGTERM, and SIGKILL if the process has not ended `grace` seconds later."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def read_line(process, pattern, timeout=20.0):
    """The match of the first line of `process`'s standard output that matches `pattern`."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        ready, _, _ = select.select([process.stdout], [], [], max(0.0, end - time.monotonic()))
        if not ready:
            break
        line = process.stdout.readline()
        if not line:
            break
        match = re.match(pattern, line.strip())
        if match:
            return match
    raise AssertionError(f"no line {pattern!r}")
