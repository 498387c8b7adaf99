#!/usr/bin/python3
"""Measures what the X frame counter costs a terminal within each run: while
the rows come, the counter follows the terminal's window and lets it go in
turns of about a twentieth of a second (the X server then tracks no damage
for it), and the rows that the program wrote in each turn are read from its
write count. A run's ratio is its rows per second while followed over those
while not: what moves a whole run (its glyph, its start, the machine's drift
through a sitting) moves both alike, so that far fewer runs tell the cost
than pairs of whole runs do (frame_cost.py). The X server's run time in
each turn bounds the cost where the rows cannot tell it: the counter cannot
take more of a run than the server's added time on its rows. One run per
terminal a round, the terminals in an order rotated each round, the first
turn followed in every other one.

Writes counter-turns.jsonl and counter-turns.md to the output folder and
prints the table: per terminal the runs, their median rows per second, the
median ratio, its 95 % interval and range, and the bound with its interval.
Needs what the survey needs (survey.py --help) and the frame counter built
beside the program.
"""

import argparse
import os
import random
import statistics
import sys
import tempfile
import time

import consoles
import frame_cost
import frames
import intervals
import processes
import program
import results
import run
import runner

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FILE = "counter-turns"
# Short turns: a run's rows come and go in stretches of a second or so (a
# terminal's own rhythm, the machine's), which turns of a quarter of a second
# follow, and so tell the counter's cost less well.
TURN_SECONDS = 0.05
# Each turn lasts from half to one and a half of it, at random: a terminal
# that takes its rows in a rhythm of its own could otherwise keep step with
# the turns and take more in one kind of them.
TURN_SPREAD = (0.5, 1.5)
# How often a turn looks whether the window is over.
LOOK_SECONDS = 0.005


def take_turns(observed, following, turns, turn_seconds):
    """While the rows come, has the counter follow the window and let it go
    in turns, `following` first, and appends to `turns` each turn's start
    (monotonic seconds), the program's writes then, whether the counter
    followed the window in it, and the X server's run time then (seconds).
    Returns once the program waits at its go-again question. A turn lasts
    `turn_seconds` on average."""
    server = observed.session.server.process.pid
    if not following:
        frames.switch(observed.counter, False)
    while True:
        turns.append((time.monotonic(), program.writes(observed.pid), following,
                      program.run_seconds(server)))
        end = time.monotonic() + turn_seconds * random.uniform(*TURN_SPREAD)
        while time.monotonic() < end:
            if program.is_waiting_for_answer(observed.pid):
                return
            time.sleep(LOOK_SECONDS)
        following = not following
        frames.switch(observed.counter, following)


def whole_turns(turns, figure):
    """Sums `figure` (the growth of a turn's entry to the next one's) and
    the seconds over the followed turns and over the let-go ones: only whole
    turns count, and not the first, which holds the window's start. Of
    `turns` (take_turns), each runs to the next one's start, and the last is
    cut short by the window's end. Returns two dicts keyed by following."""
    grown = {True: 0.0, False: 0.0}
    seconds = {True: 0.0, False: 0.0}
    for turn, later in zip(turns[1:], turns[2:]):
        grown[turn[2]] += figure(later) - figure(turn)
        seconds[turn[2]] += later[0] - turn[0]
    return grown, seconds


def ratio(turns):
    """A run's rows per second in the turns in which the counter followed
    the window over those in which it did not, or None where either kind is
    missing (whole turns only, as whole_turns counts them)."""
    rows, seconds = whole_turns(turns, lambda turn: turn[1])
    if not (seconds[True] and seconds[False] and rows[False]):
        return None
    return rows[True] / seconds[True] / (rows[False] / seconds[False])


def most_cost(turns):
    """The most that the counter can have cost a run's rows, as a share: the
    X server's time on each followed row beyond its time on a let-go row,
    times the rows a second followed. A terminal that waits on the server
    for all of that time loses exactly it (Eterm, whose server is its
    bottleneck); one that does not loses less. None where the turns hold no
    server time (runs kept before it was read) or either kind is missing."""
    found = ratio(turns)
    if found is None or any(len(turn) < 4 for turn in turns):
        return None
    ran, seconds = whole_turns(turns, lambda turn: turn[3])
    return ran[True] / seconds[True] - found * ran[False] / seconds[False]


def table(runs, description):
    """The Markdown table of `runs`, a row per terminal."""
    lines = [description, "",
             "| console | runs | rows per second, median | ratio with / without the counter, "
             "median | its 95 % interval | ratio, min / max | whole turns a run "
             "| the most it can cost, median (95 % interval) |",
             "|---|---|---|---|---|---|---|---|"]
    by_console = {}
    for r in results.succeeded(runs):
        if r.get("ratio") is not None:
            by_console.setdefault(r["console"], []).append(r)
    for name, own in by_console.items():
        ratios = [r["ratio"] for r in own]
        low, median, high = intervals.median_interval(ratios)
        lines.append(f"| {name} | {len(own)} "
                     f"| {statistics.median(r['rows_per_second'] for r in own):,.0f} "
                     f"| {median:.3f} | {low:.3f} to {high:.3f} "
                     f"| {min(ratios):.3f} / {max(ratios):.3f} "
                     f"| {statistics.median(len(r['turns']) - 2 for r in own):.0f} "
                     f"| {bound(own)} |")
    return "\n".join(lines) + "\n"


def bound(runs):
    """The median of the runs' most_cost, in per cent, with its interval;
    a dash where they hold none."""
    costs = [r["most_cost"] for r in runs if r.get("most_cost") is not None]
    if not costs:
        return "\u2013"
    low, median, high = intervals.median_interval(costs)
    return f"{100 * median:.1f} % ({100 * low:.1f} to {100 * high:.1f} %)"


def measure_turns(console, args, mark, frames_python, following):
    """One run in `console` with the counter in turns: its record."""
    turns = []
    with tempfile.TemporaryDirectory() as workdir:
        figures = run.measure(console, args.program, program.PRINTABLE_ASCII, workdir,
                              args.locale, mark, frames_python, probe=False,
                              server=runner.server_for(console, None, None),
                              observe=lambda observed: take_turns(observed, following, turns,
                                                                   args.turn))
    start, writes, _, ran = turns[0]
    return {"rows_per_second": figures["rows_per_second"], "turn_seconds": args.turn,
            "first_following": following,
            "ratio": ratio(turns), "most_cost": most_cost(turns),
            "turns": [[round(at - start, 4), count - writes, kind, round(later - ran, 6)]
                      for at, count, kind, later in turns]}


def said(record):
    """A run's record in words, for the progress line."""
    if "failed" in record:
        return f"failed: {record['failed']}"
    if record["ratio"] is None:
        return "no whole turns of both kinds"
    cost = record.get("most_cost")
    return (f"{record['rows_per_second']:,} rows/s, with / without the counter "
            f"{record['ratio']:.3f}"
            + ("" if cost is None else f", the most it can cost {cost:+.1%}"))


def measure_rounds(chosen, args, mark, frames_python):
    """Makes the rounds into counter-turns.jsonl, keeping the runs there with
    --resume; returns every run."""
    path = os.path.join(args.out, f"{FILE}.jsonl")
    if os.path.exists(path) and not args.resume:
        os.remove(path)
    made = ({(r["console"], r["round"]) for r in results.read_runs(path)}
            if os.path.exists(path) else set())
    for round_number in range(1, args.rounds + 1):
        shift = (round_number - 1) % len(chosen)
        for position, console in enumerate(chosen[shift:] + chosen[:shift]):
            if (console.name, round_number) in made:
                continue
            following = (round_number + position) % 2 == 1
            record = {"console": console.name, "round": round_number}
            print(f"round {round_number} of {args.rounds}: {console.name} ...", end=" ",
                  flush=True)
            try:
                record |= measure_turns(console, args, f"{mark}/{round_number}/{position}",
                                        frames_python, following)
            except run.RunFailed as failure:
                record["failed"] = str(failure)
            results.append_run(path, record)
            print(said(record), flush=True)
    return results.read_runs(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=10, help="rounds (default 10)")
    parser.add_argument("--only", nargs="+", metavar="NAME",
                        help="the X terminals (default: every one installed)")
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "release", "tolvane"),
                        help="the program to run (default: build/release/tolvane)")
    parser.add_argument("--out", default="survey-results", help="where the results go "
                        "(default: survey-results in the current folder)")
    parser.add_argument("--locale", default="C.UTF-8", help="the terminals' locale")
    parser.add_argument("--turn", type=float, default=TURN_SECONDS, metavar="SECONDS",
                        help=f"the average length of a turn (default {TURN_SECONDS})")
    parser.add_argument("--resume", action="store_true",
                        help="keep the runs already in counter-turns.jsonl and make the rest")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    chosen = [c for c in consoles.CONSOLES if c.displays == "X" and c.draws
              and (not args.only or c.name in args.only) and c.is_installed()]
    frames_python = frames.python_with_xlib()
    if not chosen:
        parser.error("needs at least one of the X terminals installed")
    if not (frames_python and frames.counter_for(args.program)):
        parser.error(f"needs python3-xlib and {frames.COUNTER} built beside the program "
                     "(libxcb-damage0-dev)")
    os.makedirs(args.out, exist_ok=True)
    mark = f"counter-turns-{os.getpid()}-{time.time_ns()}"
    return frame_cost.make_and_tell(
        lambda: measure_rounds(chosen, args, mark, frames_python), mark,
        os.path.join(args.out, f"{FILE}.jsonl"),
        lambda runs: table(runs, f"Measured on {results.machine()}, "
                                 f"{time.strftime('%Y-%m-%d')}, {args.rounds} rounds of one run "
                                 "per terminal, the counter following the window in every "
                                 f"other turn of {args.turn} s on average."),
        resumable=True)


if __name__ == "__main__":
    sys.exit(processes.run_main(main))
