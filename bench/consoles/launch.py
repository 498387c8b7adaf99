#!/usr/bin/env python3
"""Starts Tolvane inside a console at a chosen calendar second.

Run by the console in place of the program: it writes its process ID to
PIDFILE, sleeps until the second START_SECOND has begun, and then becomes the
program (exec keeps the process ID), so that the program seeds its generator
from START_SECOND and the survey knows the run's glyph in advance.
"""

import os
import sys
import time


def main():
    if len(sys.argv) != 4 or sys.argv[1] in ("-h", "--help"):
        print("usage: launch.py PIDFILE START_SECOND PROGRAM", file=sys.stderr)
        return 2
    pidfile, start_second, program = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(pidfile + ".part", "w") as f:
        f.write(str(os.getpid()))
    os.rename(pidfile + ".part", pidfile)
    # A few milliseconds into the second, so that exec and start-up stay in it.
    time.sleep(max(0.0, start_second + 0.01 - time.time()))
    os.execv(program, [program])


if __name__ == "__main__":
    sys.exit(main())
