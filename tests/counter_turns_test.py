#!/usr/bin/env python3
"""The frame counter's cost within each run, from the rows written in its
turns: fixed turns whose ratio was worked out by hand, and the table of a
fixed set of runs. Needs Debian's python3-scipy; skips (77) without."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import counter_turns  # noqa: E402
import intervals_test  # noqa: E402


def check(test, function, cases):
    """Each case's turns give its figure, or None."""
    for turns, expected in cases:
        got = function(turns)
        if expected is None:
            test.assertIsNone(got, turns)
        else:
            test.assertAlmostEqual(got, expected, places=9, msg=turns)


class Ratio(unittest.TestCase):
    def test_rows_per_second_followed_over_let_go(self):
        cases = [
            # The first turn holds the window's start and does not count; the
            # last, cut short by its end, has no end of its own. 90 rows in
            # every tenth of a second followed, 100 not.
            ([(0.0, 0, True), (0.1, 5000, False), (0.2, 5100, True), (0.3, 5190, False),
              (0.4, 5290, True), (0.5, 5380, False), (0.52, 5400, True)], 0.9),
            # Turns of unequal length count by their time, not one each:
            # 250 rows in 1.5 s followed, 100 in 1 s not.
            ([(0.0, 0, False), (1.0, 100, True), (1.5, 150, False), (2.5, 250, True),
              (3.5, 450, False)], 250 / 1.5 / 100),
            # A window too short for whole turns of both kinds.
            ([(0.0, 0, True), (0.1, 100, False), (0.2, 200, True)], None),
            # Nothing written while the counter had let go.
            ([(0.0, 0, True), (0.1, 10, False), (0.2, 10, True), (0.3, 20, False)], None),
        ]
        check(self, counter_turns.ratio, cases)


class MostCost(unittest.TestCase):
    def test_the_servers_added_time_per_row_over_the_followed_seconds(self):
        cases = [
            # Followed, 900 rows a second and the server 0.02 of a core; let
            # go, 1000 rows and 0.01: each followed row took the server
            # 0.002 / 90 s where a let-go one took 0.001 / 100 s.
            ([(0.0, 0, True, 0.0), (0.1, 5000, False, 0.5), (0.2, 5100, True, 0.501),
              (0.3, 5190, False, 0.503), (0.4, 5290, True, 0.504), (0.5, 5380, False, 0.506),
              (0.52, 5400, True, 0.5062)], 0.011),
            # A server busy throughout (Eterm's): a fifth fewer rows followed
            # is a fifth more of its time on each.
            ([(0.0, 0, True, 0.0), (1.0, 100, False, 1.0), (2.0, 200, True, 2.0),
              (3.0, 280, False, 3.0), (4.0, 380, True, 4.0)], 0.2),
            # Runs kept before the server's time was read.
            ([(0.0, 0, False), (1.0, 100, True), (1.5, 150, False), (2.5, 250, True),
              (3.5, 450, False)], None),
            # A window too short for whole turns of both kinds.
            ([(0.0, 0, True, 0.0), (0.1, 100, False, 0.1), (0.2, 200, True, 0.2)], None),
        ]
        check(self, counter_turns.most_cost, cases)


def run_of(name, ratio, rate, turns=20, cost=None):
    return {"console": name, "round": 1, "rows_per_second": rate, "ratio": ratio,
            "most_cost": cost,
            "turns": [[0.05 * i, 100 * i, i % 2 == 0] for i in range(turns)]}


class Table(unittest.TestCase):
    def test_table_of_fixed_runs(self):
        runs = [run_of("st", 0.99, 190_000, cost=0.001), run_of("st", 1.02, 200_000, cost=0.003),
                run_of("st", 1.00, 210_000, turns=22, cost=0.002),
                run_of("xterm", 0.97, 70_000), run_of("xterm", 0.98, 72_000),
                # Neither a run without whole turns of both kinds nor a failed
                # one counts.
                run_of("xterm", None, 1), {"console": "xterm", "round": 2, "failed": "no window"}]
        self.assertEqual(counter_turns.table(runs, "Fixed.").splitlines(), [
            "Fixed.", "",
            "| console | runs | rows per second, median | ratio with / without the counter, "
            "median | its 95 % interval | ratio, min / max | whole turns a run "
            "| the most it can cost, median (95 % interval) |",
            "|---|---|---|---|---|---|---|---|",
            "| st | 3 | 200,000 | 1.000 | 0.990 to 1.020 | 0.990 / 1.020 | 18 "
            "| 0.2 % (0.1 to 0.3 %) |",
            # Runs kept before the server's time was read.
            "| xterm | 2 | 71,000 | 0.975 | 0.970 to 0.980 | 0.970 / 0.980 | 18 | \u2013 |",
        ])


if __name__ == "__main__":
    sys.exit(intervals_test.main())
