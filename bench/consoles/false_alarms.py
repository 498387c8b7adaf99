#!/usr/bin/python3
"""How often the CI check (--fail-if-worse with --until) calls a change
worse that is not: from a sitting that compared a console with itself under
another name (an A/A sitting), its rounds taken ROUNDS at a time as checks
of their own, each looked at after every round as the survey does and
stopped at its first decision; prints how many of them came out worse, not
worse and neither.

    bench/consoles/false_alarms.py RUNS A B [--percent 3] [--rounds 8] [--check AXIS...]

Needs Debian's python3-scipy, as the intervals do."""

import argparse
import collections
import sys

import compare
import processes
import results

WORDS = {compare.STATUS[compare.WORSE]: "worse", compare.STATUS[compare.NOT_WORSE]: "not worse",
         compare.STATUS[compare.UNDECIDED]: "neither"}


def checks(runs, names, rounds_each, keys, percent):
    """The statuses of the checks made of `rounds_each` rounds at a time: a
    Counter of the statuses, and the round of each check's decision."""
    by_round = collections.defaultdict(list)
    for run in runs:
        by_round[run["round"]].append(run)
    numbers = sorted(by_round)
    found, when = collections.Counter(), []
    for start in range(0, len(numbers) - rounds_each + 1, rounds_each):
        so_far, status = [], compare.STATUS[compare.UNDECIDED]
        for looked, number in enumerate(numbers[start:start + rounds_each], 1):
            so_far += by_round[number]
            status = compare.check(so_far, names, keys, percent).status
            if status != compare.STATUS[compare.UNDECIDED]:
                when.append(looked)
                break
        found[status] += 1
    return found, when


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("runs", help="the A/A sitting's runs.jsonl")
    parser.add_argument("names", nargs=2, metavar="NAME", help="the console and its second name")
    parser.add_argument("--percent", type=float, default=3.0, help="the check's threshold")
    parser.add_argument("--rounds", type=int, default=8, help="rounds a check (default 8)")
    parser.add_argument("--check", nargs="+", default=compare.CHECKED, metavar="AXIS",
                        choices=list(compare.BY_KEY), help="the axes checked")
    args = parser.parse_args()
    found, when = checks(results.read_runs(args.runs), args.names, args.rounds, args.check,
                         args.percent)
    total = sum(found.values())
    print(f"{total} checks of {args.rounds} rounds at {args.percent:g} % on "
          f"{', '.join(args.check)}: "
          + ", ".join(f"{WORDS[status]} {found[status]}" for status in sorted(WORDS))
          + (f"; decided after {min(when)} to {max(when)} rounds" if when else ""))
    return 0


if __name__ == "__main__":
    sys.exit(processes.run_main(main))
