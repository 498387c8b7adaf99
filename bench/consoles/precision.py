#!/usr/bin/python3
"""How precise a comparison gets in a given time, from a sitting that
compared a console with itself under another name (an A/A sitting): the
rounds that had ended M minutes after the sitting began, taken as a
comparison of their own, and each axis's interval's reach, the larger of its
two distances from the ratio, in per cent of it. Then where the spread comes
from: each console's own spread of rows a second, how alike the two runs of
a pair are, and how much of it the host's steal explains; and the seconds
of each step of a run, and of the sitting for each pair.

    bench/consoles/precision.py RUNS A B [--minutes 15 30]

RUNS is the sitting's runs.jsonl; each run records when it started and
finished. Needs Debian's python3-scipy, as the intervals do."""

import argparse
import datetime
import math
import statistics
import sys

import compare
import processes
import results


def moment(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S%z").timestamp()


def round_ends(runs):
    """When each round's last run finished: {round: seconds since the epoch}.
    A run made before runs recorded when they finished (its Ctrl-C runs, in
    a sitting that recorded it for its timed runs alone, as "ended") counts
    as finished its own seconds after the latest that did."""
    times, untimed = {}, {}
    for run in runs:
        at = run.get("finished") or (run["ended"] if isinstance(run.get("ended"), str) else None)
        if at:
            times[run["round"]] = max(times.get(run["round"], 0), moment(at))
        else:
            untimed[run["round"]] = max(untimed.get(run["round"], 0),
                                        run.get("seconds_in_all", 0))
    return {number: at + untimed.get(number, 0) for number, at in times.items()}


def rounds_by(runs, minutes):
    """The runs of the rounds whose every run had finished `minutes` after
    the sitting's first run began."""
    began = min(moment(r["started"]) for r in runs)
    kept = {number for number, end in round_ends(runs).items() if end - began <= minutes * 60}
    return [r for r in runs if r["round"] in kept]


def reach(interval):
    """The larger distance from an interval's ratio to its ends, in per cent."""
    low, median, high = interval
    return 100 * max(median - low, high - median) / median


def reaches(runs, a, b, cuts):
    """The rounds made by each time, {minutes: rounds}, and each axis's
    reach then, {axis: {minutes: (reach in per cent or None, pairs)}}."""
    rounds, found = {}, {}
    for minutes in cuts:
        own = rounds_by(runs, minutes)
        rounds[minutes] = len({r["round"] for r in own})
        for row in compare.summary(own, [a, b]):
            found.setdefault(row.axis, {})[minutes] = (
                reach(row.interval) if row.interval else None, row.pairs)
    return rounds, found


def table(rounds, found):
    cuts = list(rounds)
    lines = ["| axis | " + " | ".join(f"after {m:g} minutes ({rounds[m]} rounds)"
                                      for m in cuts) + " |", "|---|" + "---|" * len(cuts)]
    for axis, by_cut in found.items():
        cells = [f"±{r:.1f} % ({pairs} pairs)" if r is not None else f"no interval ({pairs} pairs)"
                 for r, pairs in (by_cut[m] for m in cuts)]
        lines.append(f"| {axis} | " + " | ".join(cells) + " |")
    return lines


def correlation(xs, ys):
    """Pearson's correlation of two lists, or None where either is flat."""
    if len(xs) < 3:
        return None
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    sx = math.sqrt(sum((x - mx) ** 2 for x in xs))
    sy = math.sqrt(sum((y - my) ** 2 for y in ys))
    if not sx or not sy:
        return None
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / (sx * sy)


def spread_lines(runs, a, b):
    """Where the rows' spread comes from, in words: each console's own, the
    pairs' likeness side by side and alone, and the steal."""
    made = [r for r in results.timed(results.succeeded(runs)) if r.get("rows_per_second")]
    lines = []
    for name in (a, b):
        for alone in (False, True):
            logs = [math.log(r["rows_per_second"]) for r in made
                    if r["console"] == name and r.get("alone", True) == alone]
            if len(logs) > 2:
                lines.append(f"{name}, {'alone' if alone else 'side by side'}: {len(logs)} runs, "
                             f"the standard deviation of the log of rows a second "
                             f"{statistics.stdev(logs):.3f}")
    axis = compare.AXES[0]
    for alone in (False, True):
        both = compare.pairs(runs, a, b, axis, alone)[0]
        r = correlation([math.log(x) for x, _ in both], [math.log(y) for _, y in both])
        ratios = [math.log(y / x) for x, y in both]
        if len(ratios) > 2:
            lines.append(f"pairs {'alone' if alone else 'side by side'}: {len(both)}, the "
                         f"correlation of their logs {r:.2f}, the standard deviation of the "
                         f"log of their ratio {statistics.stdev(ratios):.3f}")
    stolen = [(r["stolen_cpu"], math.log(r["rows_per_second"])) for r in made
              if r.get("stolen_cpu") is not None]
    r = correlation([s for s, _ in stolen], [v for _, v in stolen])
    if r is not None:
        lines.append(f"the host's steal in the window explains {100 * r * r:.0f} % of the "
                     f"variance of the log of rows a second ({len(stolen)} runs, "
                     f"correlation {r:.2f})")
    return lines


STEPS = ["console_start", "start_second", "next_console_start", "probe_start", "run",
         "probe_again"]


def steps_lines(runs, a, b):
    """The mean seconds of each step of a timed run and of a Ctrl-C run,
    the rest (the report, n, the close) and the whole, means so that they
    add up; then the sitting's seconds for each pair it made, the time a
    comparison pays for a pair."""
    lines = ["| run | " + " | ".join(s.replace("_", " ") for s in STEPS) + " | the rest | in all |",
             "|---|" + "---|" * (len(STEPS) + 2)]
    made = results.succeeded(runs)
    for kind, own in (("timed", results.timed(made)), ("Ctrl-C", results.interrupted(made))):
        if not own:
            continue
        cells = [statistics.fmean(r.get(f"seconds_{step}", 0) for r in own) for step in STEPS]
        whole = statistics.fmean(r["seconds_in_all"] for r in own)
        rest = whole - sum(c for step, c in zip(STEPS, cells) if step != "next_console_start")
        lines.append(f"| {kind} | " + " | ".join(f"{c:.2f}" for c in cells)
                     + f" | {rest:.2f} | {whole:.2f} |")
    ends = round_ends(runs)
    if ends:
        began = min(moment(r["started"]) for r in runs if "started" in r)
        pairs = len(compare.pairs(runs, a, b, compare.AXES[0])[0])
        lines.append(f"\n{max(ends.values()) - began:.0f} s for {pairs} pairs of timed runs: "
                     f"{(max(ends.values()) - began) / max(pairs, 1):.1f} s a pair, Ctrl-C runs "
                     "and all")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("runs", help="the A/A sitting's runs.jsonl")
    parser.add_argument("names", nargs=2, metavar="NAME", help="the console and its second name")
    parser.add_argument("--minutes", nargs="+", type=float, default=[15, 30],
                        help="the times after which to take the comparison (15 30)")
    args = parser.parse_args()
    runs = results.read_runs(args.runs)
    a, b = args.names
    if round_ends(runs):
        rounds, found = reaches(runs, a, b, args.minutes)
        print(f"{b} against {a}: the reach of each axis's 95 % interval from its ratio, in per "
              "cent of it, after each time\n")
        print("\n".join(table(rounds, found)))
        print()
    else:
        print("no run says when it finished, so no reach after a time is told\n")
    print("\n".join(spread_lines(runs, a, b)))
    print()
    print("\n".join(steps_lines(runs, a, b)))
    return 0


if __name__ == "__main__":
    sys.exit(processes.run_main(main))
