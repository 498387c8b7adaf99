#!/usr/bin/python3
"""The A/A audit of a comparison: from a sitting that compared a console
with itself under another name (survey.py --terminal 'xterm2=xterm ... -e {}'
--compare xterm xterm2 --runs 160), its rounds taken eight at a time as
comparisons of their own, and for each axis how many of those comparisons'
95 % intervals hold 1. Prints a Markdown table; needs Debian's
python3-scipy."""

import argparse
import sys

import compare
import results


def table(counts):
    lines = ["| axis | comparisons | interval holds 1 | share |", "|---|---|---|---|"]
    for axis in compare.AXES:
        if axis.name in counts:
            held, asked = counts[axis.name]
            lines.append(f"| {axis.name} | {asked} | {held} | {100 * held / asked:.0f} % |")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("runs", help="the sitting's runs.jsonl")
    parser.add_argument("names", nargs=2, metavar="NAME", help="the console's two names")
    parser.add_argument("--rounds", type=int, default=8, help="rounds a comparison (default 8)")
    args = parser.parse_args()
    counts = compare.coverage(results.read_runs(args.runs), args.names, args.rounds)
    print("\n".join(table(counts)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
