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
SIDE_BY_SIDE_A_A = os.path.join(os.path.dirname(PUBLISHED), "sittings",
                                "2027-01-01-epyc-15-cores-a-a-side-by-side", "runs.jsonl")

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


def side(console, batch, pair, rows_per_second, versus="B", alone=False):
    return {"console": console, "round": batch, "batch": batch, "pair": pair,
            "versus": versus, "alone": alone, "rows_per_second": rows_per_second}


class SideBySide(unittest.TestCase):
    def test_the_pairs_of_a_batch_pair_apart_and_only_against_their_own_console(self):
        runs = ([side("A", 1, 0, 100), side("B", 1, 0, 110), side("A", 1, 1, 200),
                 side("B", 1, 1, 220)]
                # A's runs of a batch against C, and a pair whose B failed.
                + [side("A", 2, 0, 100, versus="C"), side("C", 2, 0, 300, versus="C"),
                   side("A", 3, 0, 100), dict(side("B", 3, 0, 0), failed="it ended")])
        axis = compare.AXES[0]
        self.assertEqual(compare.pairs(runs, "A", "B", axis), ([(100, 110), (200, 220)], 1))
        self.assertEqual(compare.pairs(runs, "A", "C", axis), ([(100, 300)], 0))

    def test_the_pairs_made_alone_or_side_by_side(self):
        runs = ([side("A", 1, 0, 100), side("B", 1, 0, 110)]
                + [side(c, 2, 0, v, alone=True) for c, v in (("A", 100), ("B", 130))]
                # A plain sitting's runs are made alone.
                + [{"console": c, "round": 3, "rows_per_second": v}
                   for c, v in (("A", 100), ("B", 150))])
        axis = compare.AXES[0]
        self.assertEqual(compare.pairs(runs, "A", "B", axis, alone=False)[0], [(100, 110)])
        self.assertEqual(compare.pairs(runs, "A", "B", axis, alone=True)[0],
                         [(100, 130), (100, 150)])

    def test_the_quotient_of_two_intervals(self):
        # Each side's reach on the logarithms: log 1.1 and log 1.2 apart.
        low, median, high = compare.quotient((1 / 1.1, 1.0, 1.1), (1 / 1.2, 1.0, 1.2))
        self.assertAlmostEqual(median, 1.0)
        self.assertAlmostEqual(high, 1.2284, places=4)
        self.assertAlmostEqual(low, 1 / 1.2284, places=4)
        low, median, high = compare.quotient((1.8, 2.0, 2.2), (0.9, 1.0, 1.0))
        self.assertAlmostEqual(median, 2.0)
        self.assertAlmostEqual(low, 1.8)

    def test_the_fairness_check_tells_which_pairs_disagree(self):
        # Side by side B accepts 1.1 to 1.27 times A's rows; alone 1.5 to 1.64, or alike.
        steps = [1.1 + 0.02 * n for n in range(9)]
        runs = [r for n, ratio in enumerate(steps, 1) for r in (
            side("A", n, 0, 100_000), side("B", n, 0, 100_000 * ratio))]
        alone = [r for n, ratio in enumerate(steps, 10) for r in (
            side("A", n, 0, 100_000, alone=True), side("B", n, 0, 140_000 * ratio, alone=True))]
        alike = [dict(r, rows_per_second=r["rows_per_second"] / 1.4 if r["console"] == "B"
                      else r["rows_per_second"]) for r in alone]
        for made_alone, agree in ((alone, False), (alike, True)):
            with self.subTest(agree=agree):
                row = compare.fairness(runs + made_alone, ["A", "B"])[0]
                self.assertEqual((row.axis, row.agree), ("rows per second", agree))
        self.assertEqual(compare.fairness(runs + alone, ["A", "B"])[0].verdict,
                         "side by side 1.18 (1.12\u20131.24), alone 1.65 (1.57\u20131.73): they "
                         "DISAGREE, their quotient 0.71 (0.67\u20130.76)")
        self.assertEqual(compare.fairness(runs, ["A", "B"])[0].verdict,
                         "side by side 1.18 (1.12\u20131.24); alone 0 pairs, too few: not told")


class Check(unittest.TestCase):
    def test_the_decision_on_an_axis_at_a_threshold(self):
        # interval, axis key, percent, decision
        cases = [((0.90, 0.94, 0.96), "rows", 3, "worse"),
                 ((0.96, 0.99, 1.02), "rows", 3, "undecided"),
                 ((0.97, 1.00, 1.03), "rows", 3, "not worse"),
                 ((1.04, 1.10, 1.20), "echo-start", 3, "worse"),
                 ((0.80, 0.90, 1.03), "echo-again", 3, "not worse"),
                 ((0.80, 0.90, 1.04), "freeze", 3, "undecided"),
                 (None, "rows", 3, "undecided")]
        for interval, key, percent, found in cases:
            with self.subTest(interval=interval, key=key):
                self.assertEqual(compare.decision(interval, compare.BY_KEY[key], percent), found)

    def test_worse_on_one_axis_decides_unless_none_is(self):
        rows = [compare.Row("B", "rows per second", 8, 0, (0.90, 0.94, 0.96), ""),
                compare.Row("B", "echo, start question", 8, 0, (0.95, 1.0, 1.08), ""),
                compare.Row("B", "echo, go-again question", 0, 0, None, "")]
        worse = compare.decide(rows, ["rows", "echo-start", "echo-again"], 3)
        self.assertEqual((worse.status, worse.line), (1, (
            "decision: worse by more than 3 % on B: rows per second 0.94 (0.90\u20130.96) "
            "(not measured here: B: echo, go-again question); status 1")))
        undecided = compare.decide(rows, ["echo-start"], 3)
        self.assertEqual((undecided.status, undecided.axes),
                         (3, {("B", "echo, start question"): "undecided"}))
        self.assertEqual(compare.decide(rows, ["echo-again"], 3).line,
                         "decision: not resolved either way at 3 % on no axis measured (not "
                         "measured here: B: echo, go-again question); status 3")
        self.assertEqual(compare.decide(rows[1:2], ["echo-start"], 10).status, 0)

    def test_the_axes_checked_hold_95_percent_together(self):
        # Six pairs whose echoes are all 4 to 9 % longer: worse at 95 % on
        # that axis alone, but six pairs cannot tell it at the 98.3 % each of
        # three axes checked together needs.
        runs = [timed(c, n, 100_000, echo=5.0 * (1 + 0.01 * (n + 3) * (c == "B")))
                for c in "AB" for n in range(1, 7)]
        alone = compare.check(runs, ["A", "B"], ["echo-start"], 3)
        self.assertEqual((alone.status, alone.level), (1, 0.95))
        together = compare.check(runs, ["A", "B"], ["rows", "echo-start", "echo-again"], 3)
        self.assertEqual(together.status, 3)
        self.assertEqual(together.line,
                         "decision: not resolved either way at 3 % on B: rows per second 6 "
                         "pairs; B: echo, start question 6 pairs (not measured here: B: echo, "
                         "go-again question); each interval at 97.5 %, for 95 % over the 2 "
                         "axes; status 3")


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


    def test_the_published_sitting_side_by_side_holds_one_in_nine_tenths(self):
        # xterm against itself under a second name, four runs at once, its
        # 160 rounds taken eight at a time: 20 comparisons an axis.
        runs = results.read_runs(SIDE_BY_SIDE_A_A)
        found = compare.coverage(runs, ["xterm", "xterm2"], 8)
        self.assertEqual(found["rows per second"], (19, 20))
        for axis, (held, asked) in found.items():
            with self.subTest(axis=axis):
                self.assertGreaterEqual(asked, 19)
                self.assertGreaterEqual(held / asked, 0.9)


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
