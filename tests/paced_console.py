#!/usr/bin/env python3
"""A console of the tests' own whose throughput is known in advance: it runs
a command on a pseudo-terminal and reads what the command writes
at a set number of bytes a second, throwing it away, while what comes on its
own standard input goes to the command as typed keys. It ends with the
command, with its status.

usage: paced_console.py BYTES_PER_SECOND COMMAND [ARGUMENT ...]"""

import os
import pty
import select
import sys
import time

TICK_SECONDS = 0.001
# Reading may fall this far behind the rate and catch up, so that a late
# wake-up costs the rate nothing; the credit is a share of the rate, so it
# shifts two rates' ratio by nothing either.
CREDIT_SECONDS = 0.1


def forward_keys(master):
    """Copies what is waiting on standard input to the command; false once
    standard input has ended."""
    keys = os.read(sys.stdin.fileno(), 1024)
    if keys:
        os.write(master, keys)
    return bool(keys)


def pace(master, rate):
    """Reads `master` at `rate` bytes a second until the command's side closes."""
    credit, last = 0.0, time.monotonic()
    inputs = [sys.stdin.fileno()]
    while True:
        now = time.monotonic()
        credit = min(credit + rate * (now - last), rate * CREDIT_SECONDS)
        last = now
        wanted = [master] if credit >= 1 else []
        ready, _, _ = select.select(wanted + inputs, [], [], TICK_SECONDS)
        if sys.stdin.fileno() in ready and not forward_keys(master):
            inputs = []
        if master in ready:
            try:
                read = len(os.read(master, int(credit)))
            except OSError:  # EIO: every process on the terminal has closed it
                return
            if not read:
                return
            credit -= read


def main():
    if len(sys.argv) < 3:
        print(__doc__.split("\n\n")[-1], file=sys.stderr)
        return 2
    rate = float(sys.argv[1])
    pid, master = pty.fork()
    if pid == 0:
        os.execvp(sys.argv[2], sys.argv[2:])
    pace(master, rate)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main())
