#!/usr/bin/env python3
"""Runs test commands many times each beside a load that keeps every core busy,
several runs at once, and fails if any run fails (a skip, status 77, counts
as a failure: it proves nothing). A test that starts real processes (X
servers, consoles, emulators) must hold up on a loaded machine; each run
starts its own display server, which is a load of its own besides.

    tests/under_load.py --runs 10 --jobs 4 -- python3 tests/real_console_test.py build/dev/tolvane
    tests/under_load.py --runs 10 --jobs 8 --test "python3 tests/latency_probe_test.py" \
        --test "python3 tests/frame_counter_test.py build/dev/tolvane-frame-counter"

Each run's output is kept in a file and printed whole when the run fails, so
that runs side by side do not mix their lines; --keep keeps the failing
runs' files. New runs stop at the first failure unless --keep-going; the
runs already started end as they would. Ctrl-C or SIGTERM passes Ctrl-C on
to every run and to each process group its tests started (a survey's, say),
waits for them to end, and ends what is left: each run's processes carry a
mark in their environment, as the survey's do (processes.py)."""

import argparse
import ctypes
import multiprocessing
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import processes  # noqa: E402  (the survey's own)

PR_SET_PDEATHSIG = 1  # prctl(2)
MARK = "TOLVANE_UNDER_LOAD"
# From Ctrl-C passed on to a run's process groups to the end of what is left.
END_SECONDS = 30


def spin(parent):
    # The parent ends it, and the kernel where the parent is killed first.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    if os.getppid() != parent:
        return
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    while True:
        pass


class Runs:
    """The runs of the commands, run 1 of each first, then run 2 of each, and
    so on, made by threads that each start the next run until none is left
    or a run has failed."""

    def __init__(self, commands, args, folder):
        self.args, self.folder = args, folder
        self.waiting = [(number, command) for number in range(1, args.runs + 1)
                        for command in commands]
        self.made, self.failures, self.running = 0, [], {}
        self.stopping = False
        self.lock = threading.Lock()

    def take(self):
        with self.lock:
            if self.stopping or not self.waiting or (self.failures and not self.args.keep_going):
                return None
            self.made += 1
            return self.made, *self.waiting.pop(0)

    def work(self):
        while (taken := self.take()) is not None:
            self.run(*taken)

    def run(self, key, number, command):
        path = os.path.join(self.folder, f"run-{key}.log")
        started = time.monotonic()
        with open(path, "wb") as log:
            # A session of its own, so that Ctrl-C reaches each run once,
            # from here, and the run's own processes with it.
            process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, start_new_session=True,
                                       env=dict(os.environ, **{MARK: self.mark(key)}))
            with self.lock:
                self.running[key] = process
            status = process.wait()
        name = shlex.join(command)
        with self.lock:
            del self.running[key]
            print(f"under load, run {number} of {self.args.runs}: status {status} in "
                  f"{time.monotonic() - started:.1f} s: {name}", flush=True)
            if status != 0 and not self.stopping:
                self.failures.append(key)
                with open(path, encoding="utf-8", errors="replace") as f:
                    print(f"---- its output\n{f.read()}---- its end\n"
                          f"under load: failed: {name} (run {number}, status {status})",
                          flush=True)

    def mark(self, key=None):
        """The mark of run `key`'s processes, or the start of every run's."""
        return f"{os.getpid()}" + (f"/{key}" if key is not None else "")

    def interrupt(self):
        """Passes Ctrl-C on to every process group that a run's processes
        are in, the run's own and those its tests started, and ends what
        is still there END_SECONDS later."""
        with self.lock:
            self.stopping = True
        groups = set()
        for pid in processes.find_marked(self.mark(), MARK):
            try:
                groups.add(os.getpgid(pid))
            except ProcessLookupError:
                pass
        for group in groups:
            try:
                os.killpg(group, signal.SIGINT)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + END_SECONDS
        while processes.find_marked(self.mark(), MARK) and time.monotonic() < deadline:
            time.sleep(0.1)
        for pid in processes.find_marked(self.mark(), MARK):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def interrupted(_number, _frame):
    raise KeyboardInterrupt


def main():
    # A handler of our own rather than an ignored signal, which a run would
    # inherit: each run must be free to end on its Ctrl-C.
    signal.signal(signal.SIGINT, interrupted)
    signal.signal(signal.SIGTERM, interrupted)
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=10, help="runs in all (default 10)")
    parser.add_argument("--jobs", type=int, default=1, help="runs at once (default 1)")
    parser.add_argument("--cores", type=int, default=len(os.sched_getaffinity(0)),
                        help="busy processes (default: one per core it may use)")
    parser.add_argument("--keep-going", action="store_true",
                        help="make every run even after one has failed")
    parser.add_argument("--keep", metavar="FOLDER",
                        help="keep the output of each failing run in FOLDER")
    parser.add_argument("--test", action="append", default=[], metavar="COMMAND",
                        help="a test command, split as the shell splits words (repeatable)")
    parser.add_argument("command", nargs="*", help="a test command")
    args = parser.parse_args()
    commands = [shlex.split(test) for test in args.test] + ([args.command] if args.command else [])
    if not commands:
        parser.error("give a test command")
    load = [multiprocessing.Process(target=spin, args=(os.getpid(),), daemon=True)
            for _ in range(args.cores)]
    for process in load:
        process.start()
    started = time.monotonic()
    with tempfile.TemporaryDirectory() as folder:
        runs = Runs(commands, args, folder)
        workers = [threading.Thread(target=runs.work) for _ in range(max(1, args.jobs))]
        try:
            for worker in workers:
                worker.start()
            for worker in workers:
                while worker.is_alive():
                    worker.join(0.2)
        except KeyboardInterrupt:
            # A second Ctrl-C is the same request: the runs are being ended.
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
            runs.interrupt()
            for worker in workers:
                worker.join()
            return 130
        finally:
            for process in load:
                process.terminate()
                process.join()
            if args.keep and runs.failures:
                os.makedirs(args.keep, exist_ok=True)
                for key in runs.failures:
                    shutil.move(os.path.join(folder, f"run-{key}.log"),
                                os.path.join(args.keep, f"run-{key}.log"))
    print(f"under load: {runs.made - len(runs.failures)} of {runs.made} runs passed, "
          f"{args.jobs} at once beside {args.cores} busy processes, in "
          f"{time.monotonic() - started:.0f} s", flush=True)
    return 1 if runs.failures or runs.waiting else 0


if __name__ == "__main__":
    sys.exit(main())
