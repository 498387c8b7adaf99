"""How sure the survey's medians are, and which consoles they tell apart.

Each median comes with its 95 % interval: the Hettmansperger-Sheather
interpolation between two order statistics of the sample (scipy's
mstats.median_cihs), which assumes nothing of the values' distribution. It
needs Debian's python3-scipy. With fewer than six values no two order
statistics hold the median at 95 %: the interval is then the lowest to the
highest value, which holds it at 1 - 2 / 2**n (94 % for five).

A console's place is the range of ranks its rows interval allows: consoles
whose intervals overlap share places, so that a difference inside the noise
is not printed as an order.
"""

import math
import statistics

LEVEL = 0.95
# The fewest values of which two order statistics hold the median at LEVEL:
# the lowest and the highest of n hold it at 1 - 2 / 2**n.
FEWEST_FOR_LEVEL = 6


def fewest(level=LEVEL):
    """The fewest values whose median has an interval at `level`: below
    them even the whole sample, from the least to the greatest, holds the
    median less often than `level` asks."""
    return max(FEWEST_FOR_LEVEL, math.floor(math.log2(2 / (1 - level))) + 1)


def median_interval(values, level=LEVEL):
    """The median of `values` and its interval at `level` (95 %): (low,
    median, high)."""
    from scipy.stats import mstats
    ordered = sorted(values)
    median = statistics.median(ordered)
    if len(ordered) < fewest(level):
        return (ordered[0], median, ordered[-1])
    low, high = (float(v) for v in mstats.median_cihs(ordered, alpha=1 - level))
    # The interpolation may reach past the sample at its ends, and between
    # two equal values may round to just inside the median.
    return (min(max(low, ordered[0]), median), median, max(min(high, ordered[-1]), median))


def places(intervals):
    """Each name's place among `intervals` ({name: (low, median, high)}),
    the highest first: (best, worst), the ranks that the intervals allow.
    A place is shared with every console whose interval overlaps."""
    found = {}
    for name, (low, _, high) in intervals.items():
        above = sum(1 for other, (o_low, _, _) in intervals.items()
                    if other != name and o_low > high)
        below = sum(1 for other, (_, _, o_high) in intervals.items()
                    if other != name and o_high < low)
        found[name] = (1 + above, len(intervals) - below)
    return found


def place_text(place):
    best, worst = place
    return str(best) if best == worst else f"{best}\u2013{worst}"


def step(interval):
    """The rounding step that an interval (low, median, high) supports: the
    power of ten at or below the distance from the median to the nearer end
    that is not the median itself; None where it has no width."""
    low, median, high = interval
    sides = [side for side in (median - low, high - median) if side > 0]
    # The small term keeps a distance such as 0.1, stored as 0.0999..., at 0.1.
    return 10.0 ** math.floor(math.log10(min(sides)) + 1e-9) if sides else None


def rounded(value, by):
    if by is None:
        return f"{value:,.0f}" if abs(value) >= 100 else f"{value:.3g}"
    digits = max(0, -math.floor(math.log10(by)))
    return f"{round(value / by) * by:,.{digits}f}"


def text(interval):
    """A median with its interval, to the digits the interval supports:
    "157,000 (150,000\u2013162,000)"."""
    low, median, high = interval
    by = step(interval)
    return f"{rounded(median, by)} ({rounded(low, by)}\u2013{rounded(high, by)})"


def overlap(a, b):
    """Whether two intervals (low, median, high) share any value."""
    return a[0] <= b[2] and b[0] <= a[2]
