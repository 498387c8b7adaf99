#!/usr/bin/env python3
"""How far a sitting's medians moved from the first half of its rounds to the
second, on a fixed sitting of 15 rounds whose answers were worked out by hand.
Needs Debian's python3-scipy; skips (77) without."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import halves  # noqa: E402
import intervals_test  # noqa: E402

# Rows per second in rounds 1 to 15. Of 15 values the interval lies between
# the 4th and 5th order statistics and between the 11th and 12th (k = 4,
# lambda = 0.3735): "late" puts its interval's low end at
# 80,000 + 0.3735 * 40,000 = 94,940, above its first half's median.
FIXTURE = {
    "steady": [90_000] + [100_000] * 13 + [110_000],
    "drifting": [90_000] * 7 + [110_000] * 8,
    "late": [80_000] * 4 + [120_000] * 11,
}

GOLDEN = [
    "| console | rows per second, every round (95 % interval) | the interval's reach "
    "| median, rounds 1\u20137 | median, rounds 8\u201315 | second half / first "
    "| both halves inside the interval |",
    "|---|---|---|---|---|---|---|",
    "| late | 120,000 (90,000\u2013120,000) | \u00b120.9 % | 80,000 | 120,000 | 1.50 | no |",
    "| drifting | 110,000 (90,000\u2013110,000) | \u00b118.2 % | 90,000 | 110,000 | 1.22 "
    "| yes |",
    "| steady | 100,000 (100,000\u2013100,000) | \u00b10.0 % | 100,000 | 100,000 | 1.00 "
    "| yes |",
]


def sitting():
    runs = [dict(intervals_test.run_of(name, rate), round=index + 1)
            for name, rates in FIXTURE.items() for index, rate in enumerate(rates)]
    # Neither a Ctrl-C run nor a failed one counts.
    return runs + [dict(intervals_test.run_of("steady", 900_000), round=1, kind="ctrl-c"),
                   dict(intervals_test.run_of("steady", 1), round=2, failed="no window")]


class Halves(unittest.TestCase):
    def test_rounds_split_with_the_longer_half_second(self):
        cases = [(range(1, 16), ([1, 2, 3, 4, 5, 6, 7], [8, 9, 10, 11, 12, 13, 14, 15])),
                 ([3, 1, 2, 2, 1, 3], ([1], [2, 3])),
                 ([1, 2], ([1], [2]))]
        for rounds, expected in cases:
            self.assertEqual(halves.halves(rounds), expected, rounds)

    def test_table_of_a_fixed_sitting(self):
        self.assertEqual(halves.table(sitting()), GOLDEN)

    def test_console_missing_from_a_half_is_left_out(self):
        runs = [r for r in sitting() if not (r["console"] == "late" and r["round"] > 7)]
        self.assertEqual([line.split(" | ")[0] for line in halves.table(runs)[2:]],
                         ["| drifting", "| steady"])


if __name__ == "__main__":
    intervals_test.main()
