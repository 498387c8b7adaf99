#!/usr/bin/env python3
"""Runs a test command several times in a row beside a load that keeps every
core busy, and fails on the first run that fails (a skip, status 77, counts
as a failure: it proves nothing). A test that starts real processes (X
servers, consoles, emulators) must hold up on a loaded machine.

    tests/under_load.py --runs 10 -- python3 tests/real_console_test.py build/dev/tolvane
"""

import argparse
import multiprocessing
import os
import signal
import subprocess
import sys
import time


def spin():
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the parent ends it
    while True:
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=10, help="runs in a row (default 10)")
    parser.add_argument("--cores", type=int, default=os.cpu_count(),
                        help="busy processes (default: one per core)")
    parser.add_argument("command", nargs="+", help="the test command")
    args = parser.parse_args()
    load = [multiprocessing.Process(target=spin, daemon=True) for _ in range(args.cores)]
    for process in load:
        process.start()
    try:
        for number in range(1, args.runs + 1):
            started = time.monotonic()
            status = subprocess.run(args.command, check=False).returncode
            print(f"under load, run {number} of {args.runs}: status {status} in "
                  f"{time.monotonic() - started:.1f} s", flush=True)
            if status != 0:
                return 1
        return 0
    except KeyboardInterrupt:
        return 130
    finally:
        for process in load:
            process.terminate()
            process.join()


if __name__ == "__main__":
    sys.exit(main())
