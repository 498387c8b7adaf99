#!/usr/bin/env python3
"""Runs CI's steps side by side: each step begins as soon as the steps it
comes after have passed, and runs as `bash .ci/run --step NAME` with its
output in a file of its own, printed whole when the step ends. At the end it
prints a table of the steps' seconds, and where a step failed, one line that
names the step and the tests that failed in it.

    .ci/steps.py [--at-once N] NAME AFTER TITLE [NAME AFTER TITLE ...]

AFTER is a comma-separated list of the steps NAME comes after, or empty. At
most N steps run at once (default: every step that can), each beginning in
the order given once a place is free: on a machine of few cores, steps side
by side starve each other's tests of the CPU. Once a step has failed no new
step begins; those running end as they would.
Ctrl-C, SIGTERM or SIGHUP interrupts every running step and ends with status
128 plus the signal's number."""

import os
import re
import signal
import subprocess
import sys
import time

LOGS = os.path.join("build", "ci")


class Stopped(Exception):
    """A signal asked CI to stop."""

    def __init__(self, number):
        super().__init__(signal.Signals(number).name)
        self.number = number


class Step:
    def __init__(self, name, after, title):
        self.name, self.title = name, title
        self.after = [a for a in after.split(",") if a]
        self.process = self.log = None
        self.began = self.ended = self.status = None

    @property
    def path(self):
        return os.path.join(LOGS, f"{self.name}.log")

    def begin(self, origin):
        self.log = open(self.path, "wb")
        self.began = time.monotonic() - origin
        self.process = subprocess.Popen(["bash", ".ci/run", "--step", self.name],
                                        stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT, start_new_session=True)

    def poll(self, origin):
        if self.process.poll() is None:
            return False
        self.status, self.ended = self.process.returncode, time.monotonic() - origin
        self.log.close()
        return True

    def seconds(self):
        return self.ended - self.began

    def failed_tests(self):
        """The tests the step's output says failed: ctest's list of the tests
        that failed, else of those that did not run, and the lines in which
        the loaded runs name a failing test."""
        with open(self.path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        names = []
        # The tests that did not run count where none failed: a suite under
        # an emulator skips some, and only the test command's step fails on it.
        for heading in ("The following tests FAILED:", "The following tests did not run:"):
            listed = text.split(heading, 1)
            if len(listed) == 2 and not names:
                names = re.findall(r"^\s+\d+ - (\S+ \(\w+\))", listed[1].split("\n\n")[0],
                                   re.MULTILINE)
        names += re.findall(r"^under load: failed: (.+)$", text, re.MULTILINE)
        return list(dict.fromkeys(names))


def parse(arguments):
    if not arguments or len(arguments) % 3:
        sys.exit(__doc__)
    steps = [Step(*arguments[i:i + 3]) for i in range(0, len(arguments), 3)]
    names = {step.name for step in steps}
    for step in steps:
        unknown = [name for name in step.after if name not in names]
        if unknown:
            sys.exit(f"step {step.name} comes after no such step: {', '.join(unknown)}")
    return steps


def report(step):
    with open(step.path, encoding="utf-8", errors="replace") as f:
        output = f.read()
    verdict = "passed" if step.status == 0 else f"FAILED with status {step.status}"
    print(f"\n==== {step.title}\n{output}---- {step.title}: {verdict} in {step.seconds():.0f} s "
          f"(began at {step.began:.0f} s)", flush=True)


def run(steps, origin, at_once):
    """Runs the steps, at most `at_once` side by side; returns once none is
    running and none can begin."""
    waiting, running = list(steps), []
    while waiting or running:
        failed = any(step.status not in (None, 0) for step in steps)
        passed = {step.name for step in steps if step.status == 0}
        ready = [s for s in waiting if not failed and set(s.after) <= passed]
        for step in ready[:max(0, at_once - len(running))]:
            waiting.remove(step)
            step.begin(origin)
            running.append(step)
            print(f"---- {step.title}: began at {step.began:.0f} s", flush=True)
        if failed and not running:
            return
        for step in [s for s in running if s.poll(origin)]:
            running.remove(step)
            report(step)
        time.sleep(0.2)


def interrupt(steps, number):
    for step in steps:
        if step.process and step.status is None:
            try:
                os.killpg(step.process.pid, signal.SIGINT)
            except ProcessLookupError:
                pass
    for step in steps:
        if step.process and step.status is None:
            try:
                step.process.wait(60)
            except subprocess.TimeoutExpired:
                os.killpg(step.process.pid, signal.SIGKILL)
    print(f"\nCI: stopped by {signal.Signals(number).name}", flush=True)
    return 128 + number


def table(steps):
    print("\n| step | status | began at (s) | seconds |\n|---|---|---|---|")
    for step in steps:
        if step.status is None:
            print(f"| {step.title} | not begun | | |")
        else:
            status = "passed" if step.status == 0 else f"failed ({step.status})"
            print(f"| {step.title} | {status} | {step.began:.0f} | {step.seconds():.0f} |")


def main():
    arguments, at_once = sys.argv[1:], None
    if arguments[:1] == ["--at-once"] and len(arguments) > 1 and arguments[1].isdigit():
        arguments, at_once = arguments[2:], int(arguments[1])
    steps = parse(arguments)
    at_once = at_once or len(steps)
    os.makedirs(LOGS, exist_ok=True)

    def stop(number, _frame):
        raise Stopped(number)

    # SIGINT too, though Python handles it already: a step would inherit an
    # ignored SIGINT, as a background job's is, and could not be interrupted.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stop)
    origin = time.monotonic()
    try:
        run(steps, origin, at_once)
    except Stopped as stopped:
        return interrupt(steps, stopped.number)
    table(steps)
    total = time.monotonic() - origin
    failed = [step for step in steps if step.status not in (None, 0)]
    if not failed:
        print(f"\nCI: all checks passed in {total:.0f} s", flush=True)
        return 0
    for step in failed:
        tests = step.failed_tests()
        print(f"\nCI: failed in step \"{step.title}\""
              + (": " + "; ".join(tests) if tests else f" (status {step.status}), "
                 "in its output above"), flush=True)
    return 1


if __name__ == "__main__":
    sys.exit(main())
