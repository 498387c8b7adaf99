#!/usr/bin/env python3
"""Checks that the survey's charts of points, drawn from the published runs
(doc/consoles/runs.jsonl), where many terminals lie close together, draw no
label over another label or over a point. Needs Debian's python3-matplotlib
and python3-scipy; skips (77) without."""

import os
import sys
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "bench", "consoles"))
import intervals_test  # noqa: E402
import results  # noqa: E402


def overlaps(labels, points):
    """Each pair of a label and another label or a point whose boxes meet."""
    return [(a, b) for i, a in enumerate(labels) for b in labels[i + 1:] + points
            if results.overlap(a, b) > 0]


class Labels(unittest.TestCase):
    def test_no_label_over_another_label_or_a_point(self):
        runs = results.read_runs(os.path.join(ROOT, "doc", "consoles", "runs.jsonl"))
        with tempfile.TemporaryDirectory() as folder:
            for write in (results.write_frames_chart, results.write_latency_chart):
                labels, points = write(os.path.join(folder, "chart.png"), runs, "a title",
                                       "a note")
                self.assertGreater(len(labels), 10)
                self.assertEqual(overlaps(labels, points), [], write.__name__)


if __name__ == "__main__":
    intervals_test.main()
