#!/usr/bin/env python3
"""The frame counter's arithmetic on given damage reports: where frames begin,
the longest time without drawing, and which reports belong to a run."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import frames  # noqa: E402


class FrameStarts(unittest.TestCase):
    def test_a_frame_begins_after_two_milliseconds_without_drawing(self):
        cases = [
            ([], []),
            ([10], [10]),
            ([10, 10, 11, 12, 13], [10]),  # drawing in every millisecond: one burst
            ([10, 12], [10, 12]),  # the smallest gap that is a quiet time
            ([10, 11, 13, 13, 20, 21], [10, 13, 20]),
        ]
        for stamps, starts in cases:
            self.assertEqual(frames.frame_starts(stamps), starts, stamps)


class LongestGap(unittest.TestCase):
    def test_counts_from_the_start_and_to_the_end_of_the_window(self):
        cases = [
            ([], 100, 200, 100),  # nothing drawn: the whole window
            ([150], 100, 200, 50),
            ([110, 190], 100, 200, 80),
            ([50, 105, 250], 100, 200, 95),  # reports outside the window do not count
        ]
        for stamps, start, end, gap in cases:
            self.assertEqual(frames.longest_gap(stamps, start, end), gap, stamps)


class DrawingEnd(unittest.TestCase):
    def test_the_drawing_ends_at_the_first_quiet_time(self):
        cases = [
            ([], 100, None),  # nothing drawn
            ([50, 90], 100, 100),  # drawn before the key only: it stopped at the key
            ([50, 104, 130, 260], 100, 260),  # gaps below the quiet time
            ([104, 130, 730, 1330], 100, 130),  # then a cursor blinks every 600 ms
            ([104, 604], 100, 104),  # a quiet time of exactly 500 ms ends it
        ]
        for stamps, start, end in cases:
            self.assertEqual(frames.drawing_end(stamps, start, 500), end, stamps)


class Figures(unittest.TestCase):
    def test_only_frames_between_the_answer_and_the_question_count(self):
        # (time stamp, lag, repair) in milliseconds; the run is from 1.000 s to
        # 2.000 s, with rows accepted from 1.010 s on.
        reports = [(900, 0, 1), (1005, 1, 1), (1006, 0, 1), (1400, 3, 4), (1401, 2, 2),
                   (1990, 1, 1), (2100, 0, 0)]
        got = frames.figures(reports, 1.0, 1.010, 2.0, 3000)
        self.assertEqual(got["frames"], 3)
        self.assertEqual(got["frames_per_second"], 3.0)
        self.assertEqual(got["longest_freeze_ms"], 589)  # from 1401 to 1990
        self.assertEqual(got["rows_per_frame"], 1000)
        self.assertEqual(got["counter_lag_ms"], 3)
        self.assertEqual(got["report_gaps_ms"], {"0": 0, "1": 2, "2": 0, "3-4": 0, "5-9": 0,
                                                 "10-19": 0, "20-49": 0, "50-99": 0, "100+": 2})

    def test_a_run_with_nothing_drawn_has_no_rows_per_frame(self):
        got = frames.figures([(500, 0, 0)], 1.0, 1.0, 2.0, 3000)
        self.assertEqual((got["frames"], got["rows_per_frame"], got["longest_freeze_ms"]),
                         (0, None, 1000))


if __name__ == "__main__":
    unittest.main()
