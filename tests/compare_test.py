#!/usr/bin/env python3
"""Checks the comparison of two consoles from paired rounds (compare.py) on
fixed runs: which rounds pair, the ratios' median and interval, the verdict
in words, and the exports. Needs Debian's python3-scipy; skips (77)
without."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import compare  # noqa: E402
import intervals_test  # noqa: E402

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
        self.assertEqual(said, "B accepts 1.27 (1.09\u20131.51) times A's rows a second")

    def test_an_interval_that_holds_one_shows_no_difference(self):
        self.assertEqual(self.rows["echo, start question"][3],
                         "no difference shown: 1.00\u20131.05")
        self.assertEqual(self.rows["Ctrl-C to the end"][3], "no difference shown: 1.00\u20131.00")

    def test_an_axis_without_runs_has_no_interval(self):
        count, _, interval, said = self.rows["frames per second"]
        self.assertEqual((count, interval), (0, None))
        self.assertEqual(said, "fewer than 6 pairs: no interval at 95 %")

    def test_the_exports(self):
        rows = compare.summary(RUNS, ["A", "B"])
        self.assertIn("| B | A | rows per second | 8 | 1.27 (1.09\u20131.51) | B accepts",
                      compare.markdown(rows, "A"))
        self.assertEqual(compare.csv_text(rows, "A").splitlines()[1].split(",")[:5],
                         ["B", "A", "rows per second", "8", "1"])


if __name__ == "__main__":
    intervals_test.main()
