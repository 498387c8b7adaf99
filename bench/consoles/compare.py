"""How one console differs from another, from the paired rounds of a
comparison (survey.py --compare): on each axis, the ratio of B's value to A's
within each round that holds a run of both, or in a sitting of runs side by
side (batch.py) within each pair of a batch, the median of those ratios and
its 95 % interval (intervals.py: Hettmansperger and Sheather's interpolation
between two order statistics, which assumes neither a distribution nor
symmetry), and a verdict in words. A pair that lacks one side's run on an
axis is left out of that axis's ratios, and counted. Side by side, the
fairness check sets the pairs made side by side beside those made alone.
"""

import csv
import io
import math
from typing import Callable, NamedTuple

import intervals
import results

class Axis(NamedTuple):
    """An axis of a comparison: its name, its name on the command line
    (--check), the kind of run that gives it, how its value is read from a
    run (None where the run has none), the words of its verdict, and whether
    more of it is better."""
    name: str
    key: str
    kind: str
    value: Callable
    words: str
    more_is_better: bool


AXES = [
    Axis("rows per second", "rows", "timed", lambda r: r.get("rows_per_second"),
         "accepts {} times {}'s rows a second", True),
    Axis("frames per second", "frames", "timed", lambda r: r.get("frames_per_second"),
         "draws {} times {}'s frames a second", True),
    Axis("longest freeze", "freeze", "timed", lambda r: r.get("longest_freeze_ms"),
         "freezes {} times as long as {}", False),
    Axis("echo, start question", "echo-start", "timed",
         lambda r: r.get("latency_start", {}).get("median_ms"),
         "echoes a key at the start question in {} times {}'s time", False),
    Axis("echo, go-again question", "echo-again", "timed",
         lambda r: r.get("latency_again", {}).get("median_ms"),
         "echoes a key at the go-again question in {} times {}'s time", False),
    Axis("Ctrl-C to the end", "ctrl-c-end", "ctrl-c",
         lambda r: r.get("to_end_ms") if r.get("ended") else None,
         "ends the program {} times as long after Ctrl-C as {}", False),
    Axis("Ctrl-C to the last drawing", "ctrl-c-drawing", "ctrl-c",
         lambda r: r.get("to_last_drawing_ms"),
         "draws for {} times as long after Ctrl-C as {}", False),
]


def pair_of(run):
    """The pair a run is of: its round, and in a sitting of runs side by side
    (batch.py) its batch and its place among the batch's pairs."""
    return (run["round"], run.get("batch", 0), run.get("pair", 0))


def pairs(runs, a, b, axis, alone=None):
    """The (A's value, B's value) of each pair of runs of both on `axis`,
    in order, and how many pairs had a run of one of them only: each round's
    runs, or in a sitting of runs side by side each pair of a batch of A
    against B. With `alone` True or False, only the pairs made alone or
    side by side."""
    value = axis.value
    of_kind = results.interrupted(runs) if axis.kind == "ctrl-c" else results.timed(
        results.succeeded(runs))
    by_pair = {}
    for run in of_kind:
        if (run["console"] in (a, b) and value(run) is not None
                and run.get("versus", b) == b
                and alone in (None, run.get("alone", not run.get("batch")))):
            by_pair.setdefault(pair_of(run), {})[run["console"]] = value(run)
    both = [(values[a], values[b]) for _, values in sorted(by_pair.items())
            if len(values) == 2]
    return both, len(by_pair) - len(both)


def telling(pairs_of_values):
    """The pairs that tell a ratio: a pair in which either value is 0 tells
    none. Leaving out only those whose A is 0 would keep each B of 0 as a
    ratio of 0 and pull the median below 1 where the two are alike."""
    return [(a, b) for a, b in pairs_of_values if a > 0 and b > 0]


def ratio(pairs_of_values, level=intervals.LEVEL):
    """The median of the ratios B / A of the pairs of `pairs_of_values` that
    tell one, with its interval at `level` (95 %), or None where there are
    too few pairs for one."""
    ratios = [b / a for a, b in telling(pairs_of_values)]
    if len(ratios) < intervals.fewest(level):
        return None
    return intervals.median_interval(ratios, level)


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


class Row(NamedTuple):
    """One axis of a comparison: console B against the first, the pairs
    that hold a run of both, those with one side only, the ratio's interval
    (low, median, high) or None, and the verdict in words."""
    console: str
    axis: str
    pairs: int
    one_sided: int
    interval: tuple
    verdict: str


def summary(runs, names, level=intervals.LEVEL):
    """Each console after the first against the first, one Row an axis,
    each interval at `level`."""
    a = names[0]
    rows = []
    for b in names[1:]:
        for axis in AXES:
            both, one_sided = pairs(runs, a, b, axis)
            interval = ratio(both, level)
            told = len(telling(both))
            rows.append(Row(b, axis.name, len(both), one_sided, interval,
                            verdict(interval, a, b, axis.words,
                                    told if told < len(both) else None)))
    return rows


def quotient(first, second):
    """The quotient of two figures, each (low, median, high) with its 95 %
    interval, with an interval of its own: the method of variance estimates
    recovery (Zou and Donner, 2008) on their logarithms, each side's reach
    taken from its own interval, so that neither need be symmetric."""
    (l1, m1, u1), (l2, m2, u2) = ([math.log(v) for v in f] for f in (first, second))
    return (math.exp(m1 - m2 - math.hypot(m1 - l1, u2 - m2)), math.exp(m1 - m2),
            math.exp(m1 - m2 + math.hypot(u1 - m1, m2 - l2)))


class Fairness(NamedTuple):
    """One axis of the fairness check of a comparison side by side: the
    ratio of its pairs made side by side and of those made alone, each an
    interval or None, their quotient, the intervals' level, and the line in
    words."""
    console: str
    axis: str
    side_by_side: tuple
    alone: tuple
    quotient: tuple
    level: float
    agree: bool
    verdict: str


def family_level(told):
    """The level of each of `told` intervals that are read together, as a
    fairness check's axes or a check's: 95 % for them all (Bonferroni's), so
    that a console set against itself is told to differ from itself on some
    axis at most once in twenty."""
    return 1 - (1 - intervals.LEVEL) / max(told, 1)


def fairness(runs, names):
    """For a sitting side by side, each console after the first against the
    first, one Fairness an axis that has pairs: whether the pairs made side
    by side tell what those made alone do. They disagree where the interval
    of their quotient is clear of 1; each interval is at family_level."""
    a = names[0]
    found = []
    for b in names[1:]:
        both = {axis.name: [pairs(runs, a, b, axis, alone)[0] for alone in (False, True)]
                for axis in AXES}
        told = sum(min(len(telling(p)) for p in made) >= intervals.FEWEST_FOR_LEVEL
                   for made in both.values())
        level = family_level(told)
        for axis in AXES:
            side = [ratio(p, level) for p in both[axis.name]]
            counts = [len(telling(p)) for p in both[axis.name]]
            if not any(counts):
                continue
            if None in side:
                words = "; ".join(f"{how} {text(r) if r else pairs_text(n) + ', too few'}"
                                  for how, r, n in zip(("side by side", "alone"), side, counts))
                found.append(Fairness(b, axis.name, *side, None, level, True,
                                      f"{words}: not told"))
                continue
            q = quotient(*side)
            agree = q[0] <= 1 <= q[2]
            found.append(Fairness(
                b, axis.name, *side, q, level, agree,
                f"side by side {text(side[0])}, alone {text(side[1])}: "
                + ("they agree" if agree else "they DISAGREE")
                + f", their quotient {text(q)}"))
    return found


def own_rows(runs, name):
    """How a console's own rows a second side by side compare with its rows
    alone, in one sitting side by side: the quotient of the two medians with
    its interval, or None where either side has too few runs."""
    made = [r for r in results.timed(results.succeeded(runs))
            if r["console"] == name and r.get("rows_per_second")]
    medians = [[r["rows_per_second"] for r in made if r.get("alone", False) == alone]
               for alone in (False, True)]
    if min(map(len, medians)) < intervals.FEWEST_FOR_LEVEL:
        return None
    return quotient(*(intervals.median_interval(m) for m in medians))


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


# A check's decision on an axis (--fail-if-worse), and the survey's status
# for a comparison's decision.
WORSE, NOT_WORSE, UNDECIDED = "worse", "not worse", "undecided"
STATUS = {NOT_WORSE: 0, WORSE: 1, UNDECIDED: 3}
CHECKED = ["rows", "echo-start", "echo-again"]  # the axes checked unless told others
BY_KEY = {axis.key: axis for axis in AXES}


def decision(interval, axis, percent):
    """Whether B is worse than A on `axis` by more than `percent` %, at the
    confidence of `interval`: WORSE where the whole interval lies beyond the threshold on
    the worse side (fewer rows or frames, a longer time), NOT_WORSE where
    it lies wholly on the better side of it, else UNDECIDED."""
    if interval is None:
        return UNDECIDED
    low, _, high = interval
    if axis.more_is_better:
        limit = 1 - percent / 100
        return WORSE if high < limit else NOT_WORSE if low >= limit else UNDECIDED
    limit = 1 + percent / 100
    return WORSE if low > limit else NOT_WORSE if high <= limit else UNDECIDED


class Decided(NamedTuple):
    """A comparison's decision: the survey's status, the decision on each
    axis checked that some pair measured, {(console, axis name): decision},
    the line that says it, and the level of each axis's interval."""
    status: int
    axes: dict
    line: str
    level: float = intervals.LEVEL


def check(runs, names, keys, percent):
    """The decision of --fail-if-worse `percent` --check `keys` on a
    comparison's runs, each axis's interval at family_level over the axes
    checked that some pair measured, so that a console set against itself
    is called worse on one of them at most once in twenty."""
    wanted = {BY_KEY[key].name for key in keys}
    measured = sum(row.axis in wanted and bool(row.pairs or row.one_sided)
                   for row in summary(runs, names))
    level = family_level(measured)
    return decide(summary(runs, names, level), keys, percent, level)


def decide(rows, keys, percent, level=intervals.LEVEL):
    """The decision of the check --fail-if-worse `percent` --check `keys` on
    a comparison's rows (summary): worse where any axis checked is worse,
    not worse where every one is not, else undecided. An axis that no pair
    measured for these consoles (the echo of a console without a window) is
    left out, and said. `level` is that of the rows' intervals."""
    names = {BY_KEY[key].name: BY_KEY[key] for key in keys}
    asked = [row for row in rows if row.axis in names]
    decided = [(row, decision(row.interval, names[row.axis], percent)) for row in asked
               if row.pairs or row.one_sided]
    said = [d for _, d in decided]
    found = (WORSE if WORSE in said else UNDECIDED if UNDECIDED in said or not said
             else NOT_WORSE)
    which = [f"{row.console}: {row.axis} "
             + (text(row.interval) if row.interval else pairs_text(row.pairs))
             for row, d in decided if d == found]
    unmeasured = [f"{row.console}: {row.axis}" for row in asked
                  if not (row.pairs or row.one_sided)]
    axes = {(row.console, row.axis): d for row, d in decided}
    words = {WORSE: f"worse by more than {percent:g} % on",
             NOT_WORSE: f"not worse by more than {percent:g} % on",
             UNDECIDED: f"not resolved either way at {percent:g} % on"}[found]
    line = (f"decision: {words} " + ("; ".join(which) if which else "no axis measured")
            + (f" (not measured here: {', '.join(unmeasured)})" if unmeasured else "")
            + (f"; each interval at {100 * level:.1f} %, for 95 % over the {len(axes)} axes"
               if level > intervals.LEVEL else "")
            + f"; status {STATUS[found]}")
    return Decided(STATUS[found], axes, line, level)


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
