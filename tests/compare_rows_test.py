#!/usr/bin/env python3
"""Checks a comparison on a throughput known in advance: the program runs in
a console of the tests' own (paced_console.py) that reads it at 1,000,000
bytes a second as A and at 500,000 as B, in eight paired rounds whose
order turns each round, through the survey's own steps as survey.py
--compare makes them. B's rows a second at half of A's must come out as a
ratio whose 95 % interval holds 0.5, or lies within what the terminal's
buffers allow: what they hold when the window ends counts as accepted, the
same bytes for both, which lifts the slower side's share by a little.

With --side-by-side the runs are made as survey.py --compare --parallel 4
makes them (batch.py), in eight batches of four runs at once, each held to
a core of its own (turn by turn where there are fewer than four): A at
1,000,000 against B at 500,000, and A at 1,000,000 against C at 970,000,
whose ratio's interval must also lie clear of 1.

The program is the one built, given as the last argument. Skips (77) where
it runs under an emulator or with AddressSanitizer, or where no Python here
has python3-scipy."""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import batch  # noqa: E402
import compare  # noqa: E402
import consoles  # noqa: E402
import intervals_test  # noqa: E402
import processes  # noqa: E402
import program as program_counters  # noqa: E402
import run  # noqa: E402
import runner  # noqa: E402
import sitting  # noqa: E402
import survey_skip  # noqa: E402

SKIP = 77
PACED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "paced_console.py")
BYTES_PER_SECOND = {"A": 1_000_000, "B": 500_000, "A2": 1_000_000, "C": 970_000}
# Each comparison: A, B and the ratio of their rates.
COMPARED = [("A", "B", 0.5), ("A2", "C", 0.97)]
VERSUS = {"A": "B", "B": "B", "A2": "C", "C": "C"}
ROUNDS = 8
# The console throws its output away, so a run may start with any glyph.
EVERY_GLYPH = range(program_counters.GLYPH_BASE,
                    program_counters.GLYPH_BASE + program_counters.GLYPH_SPAN)
WINDOW_SECONDS = 5
# What a pseudo-terminal holds of its program's output unread: the master's
# buffer of 64 KiB and the line discipline's of 4 KiB, with room to spare.
BUFFERED_BYTES = 128 * 1024
# The program counts its rows in whole screens, and a window's edges fall
# between two reads: a share of the ratio either way.
EDGES = 0.002


class Paced(consoles.Script):
    """A bare pseudo-terminal read at a set rate."""

    def __init__(self, name, rate):
        super().__init__(name, None, "python3")
        self.rate = rate

    def start(self, argv, workdir, env, server=None, counted=True):
        process = self._start([sys.executable, PACED, str(self.rate)] + consoles.SIZED + argv,
                              workdir, env, stdin=subprocess.PIPE)
        return consoles.Session(self, process, workdir, env)


def allowed(a, b, set_ratio):
    """The lowest and highest rows ratio that the set rates of A and B allow."""
    def share(rate):
        return 1 + BUFFERED_BYTES / (rate * WINDOW_SECONDS)

    high = set_ratio * share(BYTES_PER_SECOND[b]) / share(BYTES_PER_SECOND[a])
    return set_ratio * (1 - EDGES), high * (1 + EDGES)


def paired_rounds(program):
    """The runs of ROUNDS paired rounds in the survey's order, A then B,
    then B then A; raises RunFailed where a run cannot be made."""
    runs = []
    for number, side, _ in sitting.plan(["A", "B"], ROUNDS, 0):
        mark = f"compare-rows-test-{os.getpid()}/{number}{side}"
        with tempfile.TemporaryDirectory() as workdir:
            figures = run.measure(Paced(side, BYTES_PER_SECOND[side]), program, EVERY_GLYPH,
                                  workdir, "C.UTF-8", mark, probe=False)
        left = processes.find_marked(mark)
        if left:
            raise run.RunFailed(f"left behind: {left}")
        print(f"round {number}, {side}: {figures['rows_per_second']:,} rows/s", flush=True)
        runs.append(figures | {"console": side, "round": number})
    return runs


def side_by_side(program):
    """The runs of ROUNDS batches of four at once, A and B, A2 and C, the
    first two shares turned each batch, as survey.py --parallel makes them;
    raises RunFailed where a run cannot be made."""
    cores = sorted(os.sched_getaffinity(0))
    args = argparse.Namespace(program=program, locale="C.UTF-8", display=None,
                              wayland_account=None, pin=False)
    mark = f"compare-rows-test-{os.getpid()}"
    marks = runner.marks_of(mark)
    runs = []
    for number in range(1, ROUNDS + 1):
        order = ["A", "B", "A2", "C"] if number % 2 else ["B", "A", "C", "A2"]
        slots = [batch.Slot(Paced(side, BYTES_PER_SECOND[side]), {cores[i % len(cores)]}, 0)
                 for i, side in enumerate(order)]
        with tempfile.TemporaryDirectory() as scratch:
            batch.begin(slots, lambda console: runner.begin_run(
                console, False, args, marks, None, scratch, None), EVERY_GLYPH)
            batch.finish(slots, lambda slot, sync: run.finish(slot.attempt.begun, probe=False,
                                                               sync=sync))
        left = processes.find_marked(mark)
        failed = [f"{slot.console.name}: {slot.failure}" for slot in slots if slot.failure]
        if failed or left:
            raise run.RunFailed(f"{'; '.join(failed)} left behind: {left}")
        print(f"batch {number}: " + ", ".join(
            f"{s.console.name} {s.figures['rows_per_second']:,} rows/s on core "
            f"{batch.cores_text(s.share)}" for s in slots), flush=True)
        runs += [s.figures | {"console": s.console.name, "round": number, "batch": number,
                              "versus": VERSUS[s.console.name]} for s in slots]
    return runs


def compared():
    arguments = sys.argv[1:]
    together = arguments[:1] == ["--side-by-side"]
    command = arguments[1:] if together else arguments
    skip = survey_skip.reason_to_skip(command, tools=())
    if skip:
        print(f"skipped: {skip}")
        return SKIP
    try:
        program = os.path.abspath(command[0])
        runs = side_by_side(program) if together else paired_rounds(program)
    except run.RunFailed as failure:
        print(f"FAIL a run failed: {failure}")
        return 1
    failures = 0
    for a, b, set_ratio in COMPARED[:2 if together else 1]:
        rows = {row.axis: row for row in compare.summary(runs, [a, b])}
        interval = rows["rows per second"].interval
        low, high = allowed(a, b, set_ratio)
        print(f"{b} against {a}, rows per second: {rows['rows per second'].verdict}; the set "
              f"rates allow {low:.4f} to {high:.4f}")
        if interval is None or interval[2] < low or interval[0] > high or interval[2] >= 1:
            print(f"FAIL the interval {interval} does not meet {low:.4f} to {high:.4f} clear "
                  "of 1")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(intervals_test.with_scipy(compared))
