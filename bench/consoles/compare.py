"""How one console differs from another, from the paired rounds of a
comparison (survey.py --compare): on each axis, the ratio of B's value to A's
within each round that holds a run of both, the median of those ratios and
its 95 % interval (intervals.py: Hettmansperger and Sheather's interpolation
between two order statistics, which assumes neither a distribution nor
symmetry), and a verdict in words. A round that lacks one side's run on an
axis is left out of that axis's ratios, and counted.
"""

import csv
import io
import math

import intervals
import results

# Each axis: its name, the kind of run that gives it, how its value is read
# from a run (None where the run has none), and the words of its verdict.
AXES = [
    ("rows per second", "timed", lambda r: r.get("rows_per_second"),
     "accepts {} times {}'s rows a second"),
    ("frames per second", "timed", lambda r: r.get("frames_per_second"),
     "draws {} times {}'s frames a second"),
    ("longest freeze", "timed", lambda r: r.get("longest_freeze_ms"),
     "freezes {} times as long as {}"),
    ("echo, start question", "timed", lambda r: r.get("latency_start", {}).get("median_ms"),
     "echoes a key at the start question in {} times {}'s time"),
    ("echo, go-again question", "timed", lambda r: r.get("latency_again", {}).get("median_ms"),
     "echoes a key at the go-again question in {} times {}'s time"),
    ("Ctrl-C to the end", "ctrl-c", lambda r: r.get("to_end_ms") if r.get("ended") else None,
     "ends the program {} times as long after Ctrl-C as {}"),
    ("Ctrl-C to the last drawing", "ctrl-c", lambda r: r.get("to_last_drawing_ms"),
     "draws for {} times as long after Ctrl-C as {}"),
]


def pairs(runs, a, b, axis):
    """The (A's value, B's value) of each round with a run of both on
    `axis`, and how many rounds had a run of one of them only."""
    _, wanted, value, _ = axis
    of_kind = results.interrupted(runs) if wanted == "ctrl-c" else results.timed(
        results.succeeded(runs))
    by_round = {}
    for run in of_kind:
        if run["console"] in (a, b) and value(run) is not None:
            by_round.setdefault(run["round"], {})[run["console"]] = value(run)
    both = [(values[a], values[b]) for _, values in sorted(by_round.items())
            if len(values) == 2]
    return both, len(by_round) - len(both)


def telling(pairs_of_values):
    """The pairs that tell a ratio: a pair in which either value is 0 tells
    none. Leaving out only those whose A is 0 would keep each B of 0 as a
    ratio of 0 and pull the median below 1 where the two are alike."""
    return [(a, b) for a, b in pairs_of_values if a > 0 and b > 0]


def ratio(pairs_of_values):
    """The median of the ratios B / A of the pairs of `pairs_of_values` that
    tell one, with its 95 % interval, or None where there are too few pairs
    for one."""
    ratios = [b / a for a, b in telling(pairs_of_values)]
    if len(ratios) < intervals.FEWEST_FOR_LEVEL:
        return None
    return intervals.median_interval(ratios)


def verdict(interval, a, b, words, told=None):
    """The axis's line in words: B against A where the interval is clear of
    1, else that no difference is shown, with how far the interval reaches.
    `told` is how many pairs told a ratio, where a value was 0 in others."""
    if interval is None and told is not None:
        return (f"{pairs_text(told)} {'tells' if told == 1 else 'tell'} a ratio, a value "
                "being 0 in the others: no interval at 95 %")
    if interval is None:
        return f"fewer than {intervals.FEWEST_FOR_LEVEL} pairs: no interval at 95 %"
    low, _, high = interval
    if low <= 1 <= high:
        return f"no difference shown: {intervals.rounded(low, step(interval))}\u2013" \
               f"{intervals.rounded(high, step(interval))}"
    return f"{b} " + words.format(text(interval), a)


def step(interval):
    """The digits a ratio's interval supports (intervals.step), two where it
    has no width."""
    return intervals.step(interval) or 0.01


def text(interval):
    low, median, high = interval
    by = step(interval)
    return (f"{intervals.rounded(median, by)} ({intervals.rounded(low, by)}\u2013"
            f"{intervals.rounded(high, by)})")


def summary(runs, names):
    """Each console after the first against the first, one row an axis:
    (B, axis, pairs, rounds with one side only, interval or None, verdict)."""
    a = names[0]
    rows = []
    for b in names[1:]:
        for axis in AXES:
            both, one_sided = pairs(runs, a, b, axis)
            interval = ratio(both)
            told = len(telling(both))
            rows.append((b, axis[0], len(both), one_sided, interval,
                         verdict(interval, a, b, axis[3], told if told < len(both) else None)))
    return rows


def pairs_text(count):
    return f"{count} pair" + ("" if count == 1 else "s")


def lines(rows, a):
    """The summary as the survey prints it: one line an axis."""
    width = max(len(axis) for _, axis, *_ in rows)
    found = []
    for b, axis, count, one_sided, _, said in rows:
        left_out = f", {one_sided} one-sided left out" if one_sided else ""
        found.append(f"  {b} against {a}, {axis:<{width}} ({pairs_text(count)}{left_out}): "
                     f"{said}")
    return found


def markdown(rows, a):
    table = ["| console | against | axis | pairs | ratio B / A, median (95 % interval) | "
             "verdict |", "|---|---|---|---|---|---|"]
    for b, axis, count, _, interval, said in rows:
        table.append(f"| {b} | {a} | {axis} | {count} | "
                     f"{text(interval) if interval else results.NONE} | {said} |")
    return "\n".join(table) + "\n"


def csv_text(rows, a):
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(["console", "against", "axis", "pairs", "one_sided", "ratio_low",
                     "ratio_median", "ratio_high", "verdict"])
    for b, axis, count, one_sided, interval, said in rows:
        low, median, high = interval or ("", "", "")
        writer.writerow([b, a, axis, count, one_sided, low, median, high, said])
    return out.getvalue()


def resolved(interval, percent):
    """Whether an axis's interval answers it: clear of 1, or within
    ±`percent` % of its ratio."""
    if interval is None:
        return False
    low, median, high = interval
    return low > 1 or high < 1 or max(median - low, high - median) <= percent / 100 * median


def rounds_needed(interval, pairs_so_far, percent):
    """About how many pairs in all an axis needs for its interval to reach
    ±`percent` %, its width shrinking as one over the root of the pairs."""
    if interval is None:
        return intervals.FEWEST_FOR_LEVEL
    low, median, high = interval
    reach = max(median - low, high - median) / median
    # The small term keeps a product such as 32.000000000000004 at 32.
    return max(pairs_so_far, math.ceil(pairs_so_far * (reach / (percent / 100)) ** 2 - 1e-9))


def progress(runs, names, percent, round_number):
    """After a round of a comparison --until `percent`: its line, with each
    axis's interval so far and about how many rounds more the slowest needs,
    and the axes not yet resolved. An axis that no round has measured for
    these consoles (frames of a console without a window) is not asked."""
    rows = [row for row in summary(runs, names) if row[2] or row[3]]
    open_axes = [f"{b}: {axis}" for b, axis, _, _, interval, _ in rows
                 if not resolved(interval, percent)]
    parts = [f"{axis} {text(interval) if interval else pairs_text(count)}"
             + (" resolved" if resolved(interval, percent) else "")
             for _, axis, count, _, interval, _ in rows]
    more = max([rounds_needed(interval, count, percent) - count
                for _, _, count, _, interval, _ in rows if not resolved(interval, percent)],
               default=0)
    line = f"round {round_number}: " + "; ".join(parts) + (
        f"; about {more} more rounds" if open_axes else "; every axis resolved")
    return line, open_axes


def coverage(runs, names, rounds_each):
    """The A/A audit of a sitting that compared a console with itself under
    another name: its rounds taken `rounds_each` at a time, in order, as
    comparisons of their own. For each axis, (comparisons whose interval
    holds 1, comparisons with an interval); an honest 95 % interval holds 1
    in about 95 % of them."""
    numbers = sorted({run["round"] for run in runs})
    held, asked = {}, {}
    for start in range(0, len(numbers) - rounds_each + 1, rounds_each):
        chosen = set(numbers[start:start + rounds_each])
        own = [run for run in runs if run["round"] in chosen]
        for _, axis, _, _, interval, _ in summary(own, names):
            if interval:
                asked[axis] = asked.get(axis, 0) + 1
                held[axis] = held.get(axis, 0) + (interval[0] <= 1 <= interval[2])
    return {axis: (held[axis], asked[axis]) for axis in asked}
