#!/usr/bin/env python3
"""Starts Tolvane inside a console at a calendar second that the survey picks
once the console is up.

Run by the console in place of the program: it writes its process ID to
PIDFILE, waits until the file SECONDFILE holds the start second, sleeps until
that second has begun, and then becomes the program (exec keeps the process
ID), so that the program seeds its generator from that second and the survey
knows the run's glyph in advance. However slowly the console starts, the
second is still ahead when it is picked. It ends with status 3, without
starting the program, when it wakes too late in the second.

With --hold it starts the program as its child instead, writes the child's
process ID, ignores Ctrl-C itself and stays until it is ended, so that the
console stays open after a Ctrl-C has ended the program. With --cpu N the
program runs on core N alone.
"""

import os
import signal
import sys
import time

POLL_SECONDS = 0.01
# Past this far into the start second, exec and start-up may fall in the next.
LATEST_START = 0.5
LATE = 3


def write_pid(pidfile, pid):
    with open(pidfile + ".part", "w") as f:
        f.write(str(pid))
    os.rename(pidfile + ".part", pidfile)


def hold(pidfile):
    """Forks: the child goes on to start the program, the parent holds the
    console open."""
    child = os.fork()
    if child == 0:
        return
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    write_pid(pidfile, child)
    os.waitpid(child, 0)
    while True:
        signal.pause()


def main():
    arguments = sys.argv[1:]
    holding = arguments[:1] == ["--hold"]
    if holding:
        arguments = arguments[1:]
    core = None
    if arguments[:1] == ["--cpu"] and len(arguments) > 1 and arguments[1].isdigit():
        core, arguments = int(arguments[1]), arguments[2:]
    if len(arguments) != 3 or arguments[0] in ("-h", "--help"):
        print("usage: launch.py [--hold] [--cpu N] PIDFILE SECONDFILE PROGRAM", file=sys.stderr)
        return 2
    pidfile, secondfile, program = arguments
    if holding:
        hold(pidfile)
    else:
        write_pid(pidfile, os.getpid())
    while not os.path.exists(secondfile):
        time.sleep(POLL_SECONDS)
    with open(secondfile) as f:
        start_second = int(f.read())
    # A few milliseconds into the second, so that exec and start-up stay in it.
    time.sleep(max(0.0, start_second + 0.01 - time.time()))
    if time.time() > start_second + LATEST_START:
        print(f"launch.py: woke {time.time() - start_second:.2f} s into the start second",
              file=sys.stderr)
        return LATE
    if core is not None:
        os.sched_setaffinity(0, {core})
    os.execv(program, [program])


if __name__ == "__main__":
    sys.exit(main())
