#!/usr/bin/env python3
"""Checks a comparison on an echo known in advance: the latency probe test's
X client (latency_probe_test.py) echoes each key 5 ms after it as A and
15 ms after it as B, in eight paired rounds whose order turns each round, as
survey.py --compare makes them. B's echo at 3 times A's must come out as a
ratio whose 95 % interval is clear of 1 and meets the ratios that the
probe's reading delay allows: 15 / (5 + delay) to (15 + delay) / 5.

With --side-by-side A and B are probed at once, as survey.py --compare
--parallel 2 probes them (batch.py): each on an Xvfb of its own, each held
with its probe to a core of its own (the same one where there is one), the
two cores turned each round.

Needs Xvfb and Debian's python3-xlib and python3-scipy; skips (77) without."""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import batch  # noqa: E402
import compare  # noqa: E402
import latency  # noqa: E402
import latency_probe_test as probe_test  # noqa: E402
import processes  # noqa: E402
import sitting  # noqa: E402
import xserver  # noqa: E402

ECHO_MS = {"A": 5.0, "B": 15.0}
ROUNDS = 8
KEYS = 10  # as the survey types at each question
TOLERANCE_MS = 1


def paired_rounds(terminal, env, workdir, keys):
    """The runs of ROUNDS paired rounds in the survey's order, A then B,
    then B then A, each with the figures of the probe's keys at the start
    question; raises where the probe fails."""
    runs = []
    for number, side, _ in sitting.plan(["A", "B"], ROUNDS, 0):
        terminal.delays = [ECHO_MS[side] / 1000]
        typed, failure = probe_test.probe_keys(terminal, env, workdir, keys, KEYS)
        if failure:
            raise RuntimeError(failure)
        runs.append({"console": side, "round": number, "latency_start": latency.figures(typed)})
    return runs


def sequential(display, X, XK, env, workdir):
    """The runs of ROUNDS rounds in the survey's order, on one Xvfb."""
    x, name = xserver.start_x_server(env, os.path.join(workdir, "xvfb.log"))
    try:
        screen = display.Display(name)
        terminal = probe_test.Terminal(screen, X)
        runs = paired_rounds(terminal, dict(env, DISPLAY=name), workdir,
                             probe_test.key_codes(screen, XK))
        screen.close()
    finally:
        xserver.stop_x_server(x)
    return runs


def side_by_side(display, X, XK, mark, workdir):
    """The runs of ROUNDS rounds in which A and B are probed at once, each
    in a thread held to a core, with an Xvfb and an X client of its own;
    raises where the probe fails."""
    cores = sorted(os.sched_getaffinity(0))
    runs = []

    def probed(slot):
        side = slot.console
        own = os.path.join(workdir, side)
        os.makedirs(own, exist_ok=True)
        env = processes.marked(os.environ, f"{mark}/{side}")
        x, name = xserver.start_x_server(env, os.path.join(own, "xvfb.log"))
        try:
            screen = display.Display(name)
            terminal = probe_test.Terminal(screen, X, [ECHO_MS[side] / 1000])
            typed, failure = probe_test.probe_keys(terminal, dict(env, DISPLAY=name), own,
                                                   probe_test.key_codes(screen, XK), KEYS)
            screen.close()
        finally:
            xserver.stop_x_server(x)
        if failure:
            raise RuntimeError(f"{side}: {failure}")
        slot.figures = {"latency_start": latency.figures(typed)}

    for number in range(1, ROUNDS + 1):
        order = "AB" if number % 2 else "BA"
        slots = [batch.Slot(side, {cores[i % len(cores)]}, 0) for i, side in enumerate(order)]
        batch.in_threads(slots, probed)
        runs += [s.figures | {"console": s.console, "round": number, "batch": number}
                 for s in slots]
        print(f"round {number}: " + ", ".join(
            f"{s.console} {s.figures['latency_start']['median_ms']} ms on core "
            f"{batch.cores_text(s.share)}" for s in slots), flush=True)
    return runs


def compared(X, XK, display):
    try:
        import scipy.stats  # noqa: F401
    except ImportError:
        print("skipped: python3-scipy is not installed")
        return probe_test.SKIP
    mark = f"compare-echo-test-{os.getpid()}"
    env = processes.marked(os.environ, mark)
    with tempfile.TemporaryDirectory() as workdir:
        try:
            if sys.argv[1:] == ["--side-by-side"]:
                runs = side_by_side(display, X, XK, mark, workdir)
            else:
                runs = sequential(display, X, XK, env, workdir)
        finally:
            processes.end_marked(mark)
    rows = {axis: row for _, axis, *row in compare.summary(runs, ["A", "B"])}
    _, _, interval, said = rows["echo, start question"]
    delay = max(r["latency_start"]["read_delay_ms"] for r in runs) + TOLERANCE_MS
    allowed = (ECHO_MS["B"] / (ECHO_MS["A"] + delay), (ECHO_MS["B"] + delay) / ECHO_MS["A"])
    print(f"B against A, echo at the start question: {said}; the reading delay allows "
          f"{allowed[0]:.2f} to {allowed[1]:.2f}")
    if interval is None or interval[0] <= 1 or interval[2] < allowed[0] or (
            interval[0] > allowed[1]):
        print(f"FAIL the interval {interval} is not clear of 1 within {allowed}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(probe_test.with_xlib(compared))
