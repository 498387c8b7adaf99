#!/usr/bin/env python3
"""The survey's medians with their 95 % intervals, the digits printed, and
the places the intervals allow, on small fixed sets of runs whose answers
were worked out by hand. Needs Debian's python3-scipy; skips (77) without."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import intervals  # noqa: E402
import results  # noqa: E402

SKIP = 77
DEBIAN_PYTHON = "/usr/bin/python3"

# Rows per second of each console's timed runs. Seven values put the median
# between the 2nd and 6th order statistics, interpolated (n = 7, k = 1:
# lambda = 0.7333); five cannot hold it at 95 %, so their interval is the
# lowest to the highest.
FIXTURE = {
    "fast": [200_000, 210_000, 220_000, 230_000, 240_000, 250_000, 260_000],
    "near": [250_000, 190_000, 240_000, 200_000, 230_000, 210_000, 220_000],
    "slow": [100_000, 110_000, 120_000, 130_000, 140_000, 150_000, 160_000],
    "odd": [140_000, 145_000, 150_000, 155_000, 300_000],
}

# place, console, rows per second: the golden rows of the table.
GOLDEN = [
    ["1\u20133", "fast", "230,000 (210,000\u2013250,000)"],
    ["1\u20133", "near", "220,000 (200,000\u2013240,000)"],
    ["1\u20134", "odd", "150,000 (140,000\u2013300,000)"],
    ["3\u20134", "slow", "130,000 (110,000\u2013150,000)"],
]


def run_of(console, rate):
    return {"console": console, "version": "1", "size": "80x25", "rows": rate * 5,
            "rows_per_second": rate, "program_cpu": 1.0, "console_cpu": 1.0,
            "x_server_cpu": 0.0, "other_cpu": 0.0, "checked": True, "busy": False,
            "draws": False}


class Intervals(unittest.TestCase):
    def test_interval_of_seven_values_interpolates_order_statistics(self):
        low, median, high = intervals.median_interval([160, 100, 150, 110, 140, 120, 130])
        self.assertEqual(median, 130)
        self.assertAlmostEqual(low, 107.3333, places=3)
        self.assertAlmostEqual(high, 152.6667, places=3)

    def test_interval_between_equal_values_holds_the_median(self):
        # Interpolating between two values of 30.3 gives 30.299999999999997.
        low, median, high = intervals.median_interval([30.0, 30.1, 30.2] + [30.3] * 12)
        self.assertEqual(median, 30.3)
        self.assertLessEqual(low, median)
        self.assertGreaterEqual(high, median)

    def test_interval_of_five_values_is_their_range(self):
        self.assertEqual(intervals.median_interval([3, 9, 4, 5, 7]), (3, 5, 9))

    def test_a_higher_level_needs_more_values(self):
        # level, the fewest values: 95 % for one axis, 98.3 % for three read
        # together, 99.3 % for seven.
        for level, fewest in ((0.95, 6), (1 - 0.05 / 3, 7), (1 - 0.05 / 7, 9), (0.99, 8)):
            with self.subTest(level=level):
                self.assertEqual(intervals.fewest(level), fewest)
        # Below them, the range: scipy's interpolation would read past the end.
        values = [160, 100, 150, 110, 140, 120, 130]
        self.assertEqual(intervals.median_interval(values, 1 - 0.05 / 7), (100, 130, 160))

    def test_printed_to_the_digits_the_interval_supports(self):
        cases = [((107.333, 130, 152.667), "130 (110\u2013150)"),
                 ((0.99, 1.27, 2.3), "1.3 (1.0\u20132.3)"),
                 ((156_100, 156_587, 157_300), "156,600 (156,100\u2013157,300)"),
                 ((23.3, 23.3, 23.5), "23.3 (23.3\u201323.5)"),
                 ((6.9, 7.3, 48.6), "7.3 (6.9\u201348.6)"),
                 ((150_000, 150_000, 150_000), "150,000 (150,000\u2013150,000)"),
                 ((5, 5, 5), "5 (5\u20135)")]
        for interval, expected in cases:
            self.assertEqual(intervals.text(interval), expected, interval)

    def test_places_are_shared_where_intervals_overlap(self):
        found = intervals.places({"a": (10, 11, 12), "b": (11.5, 13, 14), "c": (20, 21, 22),
                                  "d": (1, 2, 3)})
        self.assertEqual(found, {"c": (1, 1), "b": (2, 3), "a": (2, 3), "d": (4, 4)})

    def test_table_of_a_fixed_sitting(self):
        runs = [run_of(name, rate) for name, rates in FIXTURE.items() for rate in rates]
        table = results.short_table(runs, {})
        rows = [line.strip("| ").split(" | ")[:4] for line in table[2:]]
        self.assertEqual([[place, name, rate] for place, name, _, rate in rows], GOLDEN)

    def test_comparison_puts_down_to_the_machine_what_its_factor_explains(self):
        published = [run_of(name, rate) for name, rates in FIXTURE.items() for rate in rates
                     if name != "odd"]
        factors = {"fast": 0.7, "near": 0.5, "slow": 0.5}
        yours = [run_of(r["console"], round(r["rows_per_second"] * factors[r["console"]]))
                 for r in published] + [run_of("odd", rate) for rate in FIXTURE["odd"]]
        verdicts = {name: verdict for name, _, _, verdict in results.comparison(yours, published)}
        self.assertEqual(verdicts, {
            "fast": "0.70 of the published, beyond both intervals and beyond this machine's "
                    "overall 0.50: on this machine it gains more than the others do",
            "near": "0.50 of the published, beyond both intervals, but as this machine's "
                    "figures are overall (0.50): the machine, not the console",
            "slow": "0.50 of the published, beyond both intervals, but as this machine's "
                    "figures are overall (0.50): the machine, not the console"})

    def test_comparison_of_one_console_blames_neither(self):
        published = [run_of("slow", rate) for rate in FIXTURE["slow"]]
        yours = [dict(r, rows_per_second=r["rows_per_second"] // 2) for r in published]
        self.assertEqual([verdict for *_, verdict in results.comparison(yours, published)],
                         ["0.50 of the published, beyond both intervals; with 1 console in "
                          "both, the machine cannot be told from the console"])

    def test_comparison_finds_nothing_where_the_intervals_overlap(self):
        runs = [run_of(name, rate) for name, rates in FIXTURE.items() for rate in rates]
        shifted = [dict(r, rows_per_second=r["rows_per_second"] + 5_000) for r in runs]
        self.assertEqual([verdict for *_, verdict in results.comparison(shifted, runs)],
                         [None] * 4)


def with_scipy(test):
    """Returns test()'s status, run under a Python that has scipy: this
    one, or Debian's, which runs the calling script again; skips where
    neither has it."""
    try:
        import scipy  # noqa: F401
    except ImportError:
        if sys.executable != DEBIAN_PYTHON and os.path.exists(DEBIAN_PYTHON):
            return subprocess.run([DEBIAN_PYTHON] + sys.argv, check=False).returncode
        print("skipped: no python3-scipy (apt-get install python3-scipy)")
        return SKIP
    return test()


def main():
    """Runs the tests of the calling module under a Python that has scipy."""
    sys.exit(with_scipy(lambda: unittest.main(module="__main__")))


if __name__ == "__main__":
    main()
