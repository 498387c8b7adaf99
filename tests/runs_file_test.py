#!/usr/bin/env python3
"""The survey's runs file holds whole lines only: a run that a full disk cut
short is taken back out, and the error names the file; a half line that a
hard stop left is dropped before a sitting goes on."""

import errno
import os
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import results  # noqa: E402

REAL_WRITE = os.write


def disk_full_after(room):
    """A stand-in for os.write on a disk with `room` bytes left."""
    left = [room]

    def write(handle, data):
        if not left[0]:
            raise OSError(errno.ENOSPC, "No space left on device")
        taken = REAL_WRITE(handle, bytes(data[:left[0]]))
        left[0] -= taken
        return taken
    return write


class RunsFile(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.path = os.path.join(folder.name, "runs.jsonl")

    def test_a_run_the_disk_cut_short_is_taken_back_out(self):
        results.append_run(self.path, {"round": 1})
        with mock.patch.object(results.os, "write", disk_full_after(5)):
            with self.assertRaises(OSError) as raised:
                results.append_run(self.path, {"round": 2})
        self.assertEqual((raised.exception.errno, raised.exception.filename),
                         (errno.ENOSPC, self.path))
        with open(self.path) as f:
            self.assertEqual(f.read(), '{"round": 1}\n')
        results.append_run(self.path, {"round": 2})
        self.assertEqual(results.read_runs(self.path), [{"round": 1}, {"round": 2}])

    def test_a_half_line_from_a_hard_stop_is_dropped(self):
        for text, dropped, left in (('{"round": 1}\n{"rou', True, '{"round": 1}\n'),
                                    ('{"round": 1}\n', False, '{"round": 1}\n'),
                                    ('{"rou', True, ''), ('', False, '')):
            with open(self.path, "w") as f:
                f.write(text)
            self.assertEqual(results.drop_half_line(self.path), dropped, text)
            with open(self.path) as f:
                self.assertEqual(f.read(), left, text)


if __name__ == "__main__":
    unittest.main()
