#!/usr/bin/python3
"""How far a sitting's medians moved from the first half of its rounds to the
second: per console, the median rows per second of every round with its 95 %
interval (intervals.py) and how far that interval reaches from the median, the
median of each half and their ratio, and whether both halves' medians lie
inside the interval of the whole. Of 15 rounds the first half is rounds 1 to
7, the second rounds 8 to 15. Prints a Markdown table; needs Debian's
python3-scipy.
"""

import argparse
import statistics
import sys

import intervals
import results


def halves(rounds):
    """The rounds of a sitting split in two, the second half the longer where
    their number is odd: ([1, 2, 3], [4, 5, 6, 7])."""
    ordered = sorted(set(rounds))
    middle = len(ordered) // 2
    return ordered[:middle], ordered[middle:]


def reach(interval):
    """How far an interval (low, median, high) reaches from its median, as a
    share of the median: the farther end."""
    low, median, high = interval
    return max(median - low, high - median) / median


def moved(runs):
    """Per console, the most rows per second first: its name, its interval
    over every round, and its median in each half of the sitting's rounds."""
    good = results.succeeded(results.timed(runs))
    first, second = halves(r["round"] for r in good)
    by_console = {}
    for r in good:
        by_console.setdefault(r["console"], []).append(r)
    found = []
    for name, own in by_console.items():
        early = [r["rows_per_second"] for r in own if r["round"] in first]
        late = [r["rows_per_second"] for r in own if r["round"] in second]
        if early and late:
            found.append({"console": name,
                          "interval": intervals.median_interval(
                              [r["rows_per_second"] for r in own]),
                          "first": statistics.median(early),
                          "second": statistics.median(late)})
    return sorted(found, key=lambda m: -m["interval"][1]), (first, second)


def rounds_text(rounds):
    return f"rounds {rounds[0]}\u2013{rounds[-1]}" if len(rounds) > 1 else f"round {rounds[0]}"


def table(runs):
    """The Markdown table of `moved`, one line per console."""
    found, (first, second) = moved(runs)
    header = ["console", "rows per second, every round (95 % interval)",
              "the interval's reach", f"median, {rounds_text(first)}",
              f"median, {rounds_text(second)}", "second half / first",
              "both halves inside the interval"]
    lines = ["| " + " | ".join(header) + " |", "|---" * len(header) + "|"]
    for m in found:
        low, _, high = m["interval"]
        by = intervals.step(m["interval"])
        inside = all(low <= m[half] <= high for half in ("first", "second"))
        lines.append("| " + " | ".join([
            m["console"], intervals.text(m["interval"]), f"\u00b1{100 * reach(m['interval']):.1f} %",
            intervals.rounded(m["first"], by), intervals.rounded(m["second"], by),
            f"{m['second'] / m['first']:.2f}", "yes" if inside else "no"]) + " |")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("runs", help="a sitting's runs.jsonl")
    args = parser.parse_args()
    print("\n".join(table(results.read_runs(args.runs))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
