#!/usr/bin/env python3
"""The start seconds the survey picks for the program from the glyph each
second gives, against a golden stretch of seconds, and the run time it
reads of a process."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import program  # noqa: E402

# From this second on, the first glyphs are printable ASCII for 15 seconds,
# then not for 19, then printable for 20.
BASE = 1800000000


class StartSeconds(unittest.TestCase):
    def test_printable_pattern(self):
        pattern = "".join("p" if program.first_glyph(BASE + i) in program.PRINTABLE_ASCII
                          else "." for i in range(55))
        self.assertEqual(pattern, "p" * 15 + "." * 19 + "p" * 20 + ".")

    def test_next_second_with_glyph(self):
        # seconds from BASE: not before, the second picked
        for not_before, second in [(0, 1), (0.5, 1), (13.9, 14), (14, 34), (33, 34)]:
            with self.subTest(not_before=not_before):
                self.assertEqual(program.next_second_with_glyph(
                    program.PRINTABLE_ASCII, BASE + not_before), BASE + second)

    def test_first_stretch_with_glyph(self):
        # length, seconds from BASE: not before, the stretch's first second
        for length, not_before, second in [(1, 0, 1), (8, 0, 1), (14, 0, 1), (15, 0, 34),
                                           (7, 7, 8), (8, 7, 34), (20, 20, 34), (20, 0.5, 34)]:
            with self.subTest(length=length, not_before=not_before):
                self.assertEqual(program.first_stretch_with_glyph(
                    program.PRINTABLE_ASCII, length, BASE + not_before), BASE + second)


class RunSeconds(unittest.TestCase):
    def test_counts_every_thread_and_nothing_once_gone(self):
        # Two threads beside the main one spin a fifth of a second each and
        # stay: the process ran about 0.4 s.
        spin = ("import threading, time\n"
                "spun = threading.Barrier(3)\n"
                "def spin():\n"
                "    end = time.thread_time() + 0.2\n"
                "    while time.thread_time() < end: pass\n"
                "    spun.wait(); time.sleep(30)\n"
                "for _ in range(2): threading.Thread(target=spin, daemon=True).start()\n"
                "spun.wait(); print('done', flush=True); time.sleep(30)\n")
        with subprocess.Popen([sys.executable, "-c", spin], stdout=subprocess.PIPE,
                              text=True) as process:
            try:
                self.assertEqual(process.stdout.readline(), "done\n")
                self.assertGreaterEqual(program.run_seconds(process.pid), 0.4)
                self.assertLess(program.run_seconds(process.pid), 0.6)
            finally:
                process.kill()
        self.assertEqual(program.run_seconds(process.pid), 0)


if __name__ == "__main__":
    unittest.main()
