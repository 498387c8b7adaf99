#!/usr/bin/env python3
"""Checks the comparison of two consoles from paired rounds (compare.py) on
fixed runs: which rounds pair, the ratios' median and interval, the verdict
in words, and the exports; and that its intervals are honest, on A/A
comparisons drawn from the published runs. Needs Debian's python3-scipy;
skips (77) without."""

import collections
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import compare  # noqa: E402
import intervals_test  # noqa: E402
import results  # noqa: E402

PUBLISHED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "doc", "consoles",
                         "runs.jsonl")

# B's rows over A's in each of eight rounds; in a ninth only A's run succeeded.
RATIOS = [1.0, 1.1, 1.2, 1.25, 1.3, 1.4, 1.5, 1.6]


def timed(console, round_number, rows_per_second, echo=5.0):
    return {"console": console, "round": round_number, "rows_per_second": rows_per_second,
            "latency_start": {"median_ms": echo}}


def stopped(console, round_number, to_end_ms):
    return {"console": console, "round": round_number, "kind": "ctrl-c", "ended": True,
            "to_end_ms": to_end_ms}


RUNS = ([timed("A", n, 100_000) for n in range(1, 10)]
        + [timed("B", n, 100_000 * r, echo=5.0 * (0.98 + 0.01 * n))
           for n, r in enumerate(RATIOS, 1)]
        + [{"console": "B", "round": 9, "failed": "its window never came"}]
        + [stopped(c, n, 4.0) for c in "AB" for n in range(1, 9)])


class Summary(unittest.TestCase):
    def setUp(self):
        self.rows = {axis: row for _, axis, *row in compare.summary(RUNS, ["A", "B"])}

    def test_rows_pair_within_each_round_and_the_one_sided_round_is_counted(self):
        count, one_sided, interval, said = self.rows["rows per second"]
        self.assertEqual((count, one_sided), (8, 1))
        self.assertAlmostEqual(interval[1], 1.275)
        self.assertEqual(said, "B accepts 1.3 (1.1\u20131.5) times A's rows a second")

    def test_an_interval_that_holds_one_shows_no_difference(self):
        self.assertEqual(self.rows["echo, start question"][3],
                         "no difference shown: 1.00\u20131.05")
        self.assertEqual(self.rows["Ctrl-C to the end"][3], "no difference shown: 1.00\u20131.00")

    def test_pairs_with_a_value_of_zero_tell_no_ratio(self):
        for zeroed in "AB":
            runs = [dict(r, to_end_ms=0.0) if r["console"] == zeroed and r["round"] > 2 else r
                    for r in RUNS]
            rows = {axis: row for _, axis, *row in compare.summary(runs, ["A", "B"])}
            self.assertEqual(rows["Ctrl-C to the end"][3],
                             "2 pairs tell a ratio, a value being 0 in the others: no interval "
                             "at 95 %")
        self.assertEqual(compare.verdict(None, "A", "B", "", told=1),
                         "1 pair tells a ratio, a value being 0 in the others: no interval "
                         "at 95 %")

    def test_zeros_on_either_side_leave_alike_consoles_at_one(self):
        # Times in whole milliseconds, 0 as often for A as for B, as two
        # alike consoles' last drawings after Ctrl-C are.
        alike = [(1, 0)] * 4 + [(0, 1)] * 4 + [(1, 1), (2, 2), (3, 3), (1, 2), (2, 1), (4, 4)]
        self.assertEqual(compare.ratio(alike)[1], 1.0)
        self.assertEqual(compare.ratio([(b, a) for a, b in alike])[1], 1.0)

    def test_an_axis_without_runs_has_no_interval(self):
        count, _, interval, said = self.rows["frames per second"]
        self.assertEqual((count, interval), (0, None))
        self.assertEqual(said, "fewer than 6 pairs: no interval at 95 %")

    def test_the_exports(self):
        rows = compare.summary(RUNS, ["A", "B"])
        self.assertIn("| B | A | rows per second | 8 | 1.3 (1.1\u20131.5) | B accepts",
                      compare.markdown(rows, "A"))
        self.assertEqual(compare.csv_text(rows, "A").splitlines()[1].split(",")[:5],
                         ["B", "A", "rows per second", "8", "1"])


class Until(unittest.TestCase):
    def test_an_axis_is_resolved_clear_of_one_or_within_its_percentage(self):
        cases = [((1.09, 1.275, 1.51), 3, True), ((0.97, 1.0, 1.04), 5, True),
                 ((0.97, 1.0, 1.04), 3, False), ((0.5, 0.9, 1.2), 50, True), (None, 50, False)]
        for interval, percent, held in cases:
            with self.subTest(interval=interval, percent=percent):
                self.assertEqual(compare.resolved(interval, percent), held)

    def test_the_pairs_needed_grow_as_the_square_of_the_reach(self):
        # ±4 % from 8 pairs: ±2 % takes four times the pairs, ±8 % no more.
        self.assertEqual(compare.rounds_needed((0.96, 1.0, 1.04), 8, 2), 32)
        self.assertEqual(compare.rounds_needed((0.96, 1.0, 1.04), 8, 8), 8)
        self.assertEqual(compare.rounds_needed(None, 2, 5), 6)

    def test_the_progress_line_leaves_out_the_axes_no_round_measured(self):
        line, open_axes = compare.progress(RUNS, ["A", "B"], 2, 9)
        self.assertEqual(line, "round 9: rows per second 1.3 (1.1\u20131.5) resolved; "
                               "echo, start question 1.02 (1.00\u20131.05); Ctrl-C to the end "
                               "1.00 (1.00\u20131.00) resolved; about 5 more rounds")
        self.assertEqual(open_axes, ["B: echo, start question"])
        self.assertEqual(compare.progress(RUNS, ["A", "B"], 3, 9)[1], [])


class Coverage(unittest.TestCase):
    def test_each_eight_rounds_are_a_comparison_of_their_own(self):
        # Rounds 1 to 8 alike, then B at 1.5 times A; a ninth round of 8 is
        # not whole, and the Ctrl-C runs of the fixture tell no interval.
        runs = ([timed(c, n, 100_000 * (1 + 0.01 * (n % 3))) for c in "AB" for n in range(1, 9)]
                + [timed("A", n, 100_000) for n in range(9, 18)]
                + [timed("B", n, 150_000 + 1000 * n) for n in range(9, 18)])
        self.assertEqual(compare.coverage(runs, ["A", "B"], 8),
                         {"rows per second": (1, 2), "echo, start question": (2, 2)})


class SameConsole(unittest.TestCase):
    """A/A: each published console against itself, its timed runs drawn at
    random (a fixed seed) into 7 pairs, the most its 15 runs allow, 20 times
    a console. An honest 95 % interval holds 1 in about 95 % of them."""

    def test_each_axis_interval_holds_one_in_nine_tenths_of_them(self):
        by_console = collections.defaultdict(list)
        for run in results.timed(results.succeeded(results.read_runs(PUBLISHED))):
            by_console[run["console"]].append(run)
        draw = random.Random(2026)
        held, asked = collections.Counter(), collections.Counter()
        for _, own in sorted(by_console.items()):
            for _ in range(20):
                chosen = draw.sample(own, 14)
                paired = [dict(run, console=side, round=number)
                          for number, pair in enumerate(zip(chosen[::2], chosen[1::2]), 1)
                          for side, run in zip("AB", pair)]
                for _, axis, _, _, interval, _ in compare.summary(paired, ["A", "B"]):
                    if interval:
                        asked[axis] += 1
                        held[axis] += interval[0] <= 1 <= interval[2]
        coverage = {axis: round(held[axis] / asked[axis], 3) for axis in asked}
        print(f"\nA/A coverage: {coverage}")
        self.assertEqual(sorted(asked), ["frames per second", "longest freeze",
                                         "rows per second"])
        for axis, share in coverage.items():
            self.assertGreaterEqual(share, 0.9, axis)


if __name__ == "__main__":
    intervals_test.main()
