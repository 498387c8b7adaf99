#!/usr/bin/python3
"""Measures what an observer of the survey costs the terminals it
watches: the frame counter (on Wayland, the terminal's own log of what it
sends), or with --observer probe the latency probe, which
types its keys at both questions, outside the timed window; with --observer
pinning, what the survey's --pin does to the rows and their spread; with
--observer beside, what the next run's console costs, begun beside the run
as the survey begins it: its console started once the program waits at its
start question, its program starting in a start second of its own; with
--observer settled, what the console's start-up costs: both runs begin their
console just before a stretch of start seconds, so that the program starts
within about a second of the console, and one of them waits 10 s more at
the start question before its window. Each round makes two runs in each
terminal, one with the observer and one without, the two in turn first, the
terminals in an order rotated each round. Prints and writes, per terminal,
the median rows per second with and without it and their spread, the
median, interval and range of the ratio within a pair, and the frame
counter's own CPU time.

Writes frame-cost.jsonl and frame-cost.md (probe-cost.* for the probe,
pinning.* for pinning, beside-cost.* for the console beside, start-up.* for
the console settled) to the output folder. Needs what the survey needs
(survey.py --help).
"""

import argparse
import errno
import os
import statistics
import sys
import tempfile
import time

import consoles
import frames
import intervals
import processes
import program
import results
import run
import runner
import wayland

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_CONSOLES = ["xterm", "st", "alacritty", "rxvt-unicode"]
FILES = {"counter": "frame-cost", "probe": "probe-cost", "pinning": "pinning",
         "beside": "beside-cost", "settled": "start-up"}
NAMES = {"counter": "the counter", "probe": "the probe", "pinning": "pinning",
         "beside": "the next console beside", "settled": "the console settled"}
# How long a settled console waits at the start question, about as long as a
# survey run's console waits beside the run before it.
SETTLE_SECONDS = 10
# The start seconds in a row a console has to start its program in, from the
# second it is begun: the terminals start in well under this.
STRETCH_SECONDS = 8


def pairs(runs, observer="counter"):
    """Per console: [(rows per second with the observer, without, counter
    CPU)] per round."""
    by_round = {}
    for r in results.succeeded(runs):
        by_round.setdefault((r["console"], r["round"]), {})[r[observer]] = r
    found = {}
    for (name, _), pair in sorted(by_round.items()):
        if len(pair) == 2:
            found.setdefault(name, []).append(
                (pair[True]["rows_per_second"], pair[False]["rows_per_second"],
                 pair[True]["counter_cpu"]))
    return found


def spread(values):
    """The coefficient of variation of `values` in percent, as the table
    prints it."""
    if len(values) < 2:
        return "–"
    return f"{statistics.stdev(values) / statistics.mean(values) * 100:.1f} %"


def table(runs, description, observer="counter"):
    lines = [description, "",
             f"| console | pairs | rows per second with {NAMES[observer]}, median "
             "| without, median | spread with / without | ratio with / without, median "
             "| its 95 % interval | ratio, min / max | CPU s, counter |",
             "|---|---|---|---|---|---|---|---|---|"]
    for name, own in pairs(runs, observer).items():
        ratios = [with_ / without for with_, without, _ in own]
        low, median, high = intervals.median_interval(ratios)
        lines.append(f"| {name} | {len(own)} | {statistics.median(p[0] for p in own):,.0f} "
                     f"| {statistics.median(p[1] for p in own):,.0f} "
                     f"| {spread([p[0] for p in own])} / {spread([p[1] for p in own])} "
                     f"| {median:.3f} | {low:.3f} to {high:.3f} "
                     f"| {min(ratios):.3f} / {max(ratios):.3f} "
                     f"| {statistics.median(p[2] for p in own):.2f} |")
    return "\n".join(lines) + "\n"


def measure_pairs(chosen, args, mark, frames_python):
    runs_path = os.path.join(args.out, f"{FILES[args.observer]}.jsonl")
    if os.path.exists(runs_path):
        os.remove(runs_path)
    number = 0
    for round_number in range(1, args.rounds + 1):
        shift = (round_number - 1) % len(chosen)
        rotated = chosen[shift:] + chosen[:shift]
        for position, console in enumerate(rotated):
            order = [True, False] if (round_number + position) % 2 else [False, True]
            for counted in order:
                number += 1
                record = {"console": console.name, "round": round_number,
                          args.observer: counted}
                print(f"round {round_number} of {args.rounds}: {console.name}, "
                      f"{'with' if counted else 'without'} {NAMES[args.observer]} ...", end=" ",
                      flush=True)
                counting = counted or args.observer != "counter"
                try:
                    with tempfile.TemporaryDirectory() as workdir:
                        if args.observer == "beside":
                            figures = run_beside(console, rotated[(position + 1) % len(chosen)],
                                                 args, f"{mark}/{number}", workdir,
                                                 frames_python, counted)
                        elif args.observer == "settled":
                            figures = run_settled(console, args, f"{mark}/{number}", workdir,
                                                  frames_python, counted)
                        else:
                            figures = run.measure(
                                console, args.program, program.PRINTABLE_ASCII, workdir,
                                args.locale, f"{mark}/{number}",
                                frames_python if counting else None,
                                probe=counted and args.observer == "probe",
                                server=runner.server_for(console, None, args.wayland_account),
                                counted=counting,
                                pin=counted and args.observer == "pinning")
                except run.RunFailed as failure:
                    results.append_run(runs_path, {**record, "failed": str(failure)})
                    print(f"failed: {failure}", flush=True)
                    continue
                results.append_run(runs_path, {**record, **figures})
                print(f"{figures['rows']} rows", flush=True)
    return results.read_runs(runs_path)


def begin(console, args, workdir, mark, frames_python):
    """run.begin for a run of `console` as the survey begins it."""
    return run.begin(console, args.program, program.PRINTABLE_ASCII, workdir, args.locale,
                     mark, frames_python,
                     server=runner.server_for(console, None, args.wayland_account))


def run_beside(console, neighbour, args, mark, workdir, frames_python, beside):
    """A run in `console` as the survey makes it, probe and counter
    included, with a run of `neighbour` begun beside it where `beside`, and
    ended unmade after it."""
    begun = begin(console, args, workdir, mark, frames_python)
    waiting = []
    with tempfile.TemporaryDirectory() as other:
        def begin_neighbour():
            waiting.append(begin(neighbour, args, other, f"{mark}-beside", frames_python))
        try:
            return run.finish(begun, frames_python, beside=begin_neighbour if beside else None)
        finally:
            if waiting:
                run.close_run(waiting[0].run.session, f"{mark}-beside", 0)


def run_settled(console, args, mark, workdir, frames_python, settled):
    """A run in `console`, the counter counting, begun the second before a
    stretch of start seconds, so that its program starts about a second
    after the console is up; where `settled`, the program waits
    SETTLE_SECONDS more at its start question before the run."""
    first = program.first_stretch_with_glyph(program.PRINTABLE_ASCII, STRETCH_SECONDS,
                                             time.time())
    time.sleep(max(0.0, first - 1 - time.time()))
    begun = begin(console, args, workdir, mark, frames_python)
    if settled:
        try:
            time.sleep(max(0.0, begun.run.start_second - time.time()) + SETTLE_SECONDS)
        except BaseException:
            run.close_run(begun.run.session, mark, 0)
            raise
    return run.finish(begun, frames_python, probe=False)


def make_and_tell(measure, mark, runs_path, describe, resumable=False):
    """Makes the runs with `measure`, which returns them, then writes their
    table, `describe(runs)`, beside `runs_path` (its .md) and prints it.
    Whatever carries `mark` has ended when it returns. Returns the exit
    status: 0; 128 and the signal that interrupted the runs, having said
    where those so far are; or 1 where the disk is full, having said which
    file could not be written."""
    processes.catch_signals()
    table_path = os.path.splitext(runs_path)[0] + ".md"
    try:
        runs = measure()
        text = describe(runs)
        with open(table_path, "w") as f:
            f.write(text)
    except processes.Interrupted as interruption:
        print(f"\ninterrupted by {interruption}; the runs so far are in {runs_path}"
              + (" (--resume goes on)" if resumable else ""), file=sys.stderr)
        return 128 + interruption.signum
    except OSError as error:
        if error.errno not in (errno.ENOSPC, errno.EDQUOT):
            raise
        kept = len(results.read_runs(runs_path)) if os.path.exists(runs_path) else 0
        print(f"the disk is full: could not write {error.filename or table_path}; kept "
              f"{kept} run{'' if kept == 1 else 's'} in {runs_path}"
              + (" (--resume goes on once there is room)" if resumable else ""),
              file=sys.stderr)
        return 1
    finally:
        processes.end_marked(mark)
    print()
    print(text)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5, help="rounds (default 5)")
    parser.add_argument("--observer", choices=sorted(FILES), default="counter",
                        help="the frame counter (the default), the latency probe, pinning "
                             "(survey.py --pin), the next run's console begun beside the "
                             "run, or the console settled at the start question; the counter "
                             "runs in both runs of a pair with all but the first, the probe "
                             "with beside")
    parser.add_argument("--only", nargs="+", metavar="NAME", default=DEFAULT_CONSOLES,
                        help=f"the terminals (default: {' '.join(DEFAULT_CONSOLES)})")
    parser.add_argument("--wayland-user", metavar="USER",
                        help="run as root: the user that runs sway and the Wayland terminals")
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "release", "tolvane"),
                        help="the program to run (default: build/release/tolvane)")
    parser.add_argument("--out", default="survey-results", help="where the results go "
                        "(default: survey-results in the current folder)")
    parser.add_argument("--locale", default="C.UTF-8", help="the terminals' locale")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    args.wayland_account = wayland.user_of(args.wayland_user) if args.wayland_user else None
    chosen = [c for c in consoles.CONSOLES
              if c.draws and c.name in args.only and c.is_installed()]
    frames_python = frames.python_with_xlib()
    if not chosen:
        parser.error("needs at least one of the terminals installed")
    if any(c.displays == "X" for c in chosen) and not (
            frames_python and frames.counter_for(args.program)):
        parser.error(f"the X terminals need python3-xlib and {frames.COUNTER} built beside "
                     "the program (libxcb-damage0-dev)")
    os.makedirs(args.out, exist_ok=True)
    mark = f"frame-cost-{os.getpid()}-{time.time_ns()}"
    return make_and_tell(
        lambda: measure_pairs(chosen, args, mark, frames_python), mark,
        os.path.join(args.out, f"{FILES[args.observer]}.jsonl"),
        lambda runs: table(runs, f"Measured on {results.machine()}, "
                                 f"{time.strftime('%Y-%m-%d')}, {args.rounds} rounds of one "
                                 "pair of runs per terminal.", args.observer))


if __name__ == "__main__":
    sys.exit(processes.run_main(main))
