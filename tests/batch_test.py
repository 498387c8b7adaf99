#!/usr/bin/env python3
"""Runs side by side (batch.py) on fixed data and threads of the test's own:
the shares of the cores, refused where a share would be too small; the
meeting of a batch's runs, which a run that fails leaves without holding up
the others; and a batch's threads each held to its share."""

import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import batch  # noqa: E402


class Shares(unittest.TestCase):
    def test_each_share_as_many_cores_in_their_order(self):
        # cores, runs, the shares
        cases = [(range(15), 4, [{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}]),
                 (range(15), 2, [set(range(7)), set(range(7, 14))]),
                 ({2, 3, 8, 9, 10, 11}, 2, [{2, 3, 8}, {9, 10, 11}])]
        for cores, count, found in cases:
            with self.subTest(cores=cores, count=count):
                self.assertEqual(batch.shares(cores, count), found)

    def test_too_few_cores_for_a_share(self):
        cases = [(range(15), 6, "15 cores make 6 shares of 2 cores, and a run needs 3 of its "
                                "own: at most 4 runs side by side here"),
                 (range(2), 2, "2 cores make 2 shares of 1 core, and a run needs 3 of its own: "
                               "too few here for runs side by side")]
        for cores, count, said in cases:
            with self.subTest(count=count), self.assertRaises(ValueError) as raised:
                batch.shares(cores, count)
            self.assertEqual(str(raised.exception), said)
        self.assertEqual(batch.shares(range(2), 2, each_needs=1), [{0}, {1}])

    def test_cores_as_the_kernel_lists_them(self):
        for cores, text in (({0, 1, 2}, "0-2"), ({5}, "5"), ({0, 1, 3, 7, 8}, "0-1,3,7-8")):
            self.assertEqual(batch.cores_text(cores), text)


class Meeting(unittest.TestCase):
    def test_the_last_to_come_works_out_the_value_each_is_given(self):
        meeting = batch.Meeting(3)
        worked, given = [], []

        def one(number):
            time.sleep(0.01 * number)
            given.append(meeting("y", lambda: worked.append(number) or f"from {number}"))
            meeting.leave()

        threads = [threading.Thread(target=one, args=(n,)) for n in range(3)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(5)
        self.assertEqual((worked, given), ([2], ["from 2"] * 3))

    def test_a_run_that_leaves_holds_up_no_other(self):
        meeting = batch.Meeting(2)
        passed = threading.Event()

        def waits():
            meeting("probe start")
            passed.set()

        thread = threading.Thread(target=waits)
        thread.start()
        self.assertFalse(passed.wait(0.1))
        meeting.leave()  # the other run failed before the step
        self.assertTrue(passed.wait(5))
        thread.join(5)

    def test_a_value_that_cannot_be_worked_out_fails_every_run_that_waits(self):
        meeting = batch.Meeting(2)
        told = []

        def one():
            try:
                meeting("start question", lambda: {}["no such key"])
            except RuntimeError as error:
                told.append(str(error))

        threads = [threading.Thread(target=one) for _ in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(5)
        self.assertEqual(told, ["the batch's runs could not go on past the start question: "
                                "'no such key'"] * 2)

    def test_a_batch_given_up_tells_every_run_that_waits(self):
        meeting = batch.Meeting(2)
        told = []

        def waits():
            try:
                meeting("y")
            except RuntimeError as error:
                told.append(str(error))

        thread = threading.Thread(target=waits)
        thread.start()
        time.sleep(0.05)
        meeting.abort()
        thread.join(5)
        self.assertEqual(told, ["the batch was given up"])


class Threads(unittest.TestCase):
    def test_each_slot_runs_held_to_its_share_and_a_fault_comes_back(self):
        cores = sorted(os.sched_getaffinity(0))
        slots = [batch.Slot(None, {core}, 0) for core in cores[:2]]
        seen = {}
        batch.in_threads(slots, lambda slot: seen.update({id(slot): os.sched_getaffinity(0)}))
        self.assertEqual([seen[id(s)] for s in slots], [s.share for s in slots])

        def fails(slot):
            raise KeyError("a fault of the survey's own")
        with self.assertRaises(KeyError):
            batch.in_threads(slots, fails)


if __name__ == "__main__":
    unittest.main()
