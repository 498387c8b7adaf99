#!/usr/bin/env python3
"""The survey's plan of a sitting: which rounds make the steps that not every
round makes, and the order of the steps, against golden sequences; and what
keeps a stopped sitting from being continued."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import sitting  # noqa: E402


class Spread(unittest.TestCase):
    def test_rounds(self):
        # rounds, count, the rounds chosen
        cases = [(15, 5, {1, 4, 7, 10, 13}), (15, 8, {1, 2, 4, 6, 8, 10, 12, 14}),
                 (15, 15, set(range(1, 16))), (15, 1, {1}), (15, 0, set()), (2, 5, {1, 2})]
        for rounds, count, chosen in cases:
            with self.subTest(rounds=rounds, count=count):
                self.assertEqual(sitting.spread(rounds, count), chosen)


class Plan(unittest.TestCase):
    def test_ctrl_c_runs_in_every_round(self):
        self.assertEqual(sitting.plan(["a", "b"], 2, 2), [
            (1, "a", "timed"), (1, "a", "ctrl-c"), (1, "b", "timed"), (1, "b", "ctrl-c"),
            (2, "b", "timed"), (2, "b", "ctrl-c"), (2, "a", "timed"), (2, "a", "ctrl-c")])

    def test_ctrl_c_runs_in_fewer_rounds(self):
        self.assertEqual(sitting.plan(["a", "b", "c"], 4, 2), [
            (1, "a", "timed"), (1, "a", "ctrl-c"), (1, "b", "timed"), (1, "b", "ctrl-c"),
            (1, "c", "timed"), (1, "c", "ctrl-c"),
            (2, "b", "timed"), (2, "c", "timed"), (2, "a", "timed"),
            (3, "c", "timed"), (3, "c", "ctrl-c"), (3, "a", "timed"), (3, "a", "ctrl-c"),
            (3, "b", "timed"), (3, "b", "ctrl-c"),
            (4, "a", "timed"), (4, "b", "timed"), (4, "c", "timed")])

    def test_a_sitting_kept_before_fewer_rounds(self):
        kept = {"rounds": 5, "ctrl_c": True}
        self.assertEqual(sitting.rounds_of(kept), (5, 5))
        self.assertEqual(sitting.rounds_of({"rounds": 5, "ctrl_c": False}), (0, 5))
        self.assertEqual(sitting.rounds_of(dict(kept, ctrl_c_rounds=2, probe_rounds=3)),
                         (2, 3))


class SideBySide(unittest.TestCase):
    def test_each_console_after_the_first_in_batches_of_its_own(self):
        self.assertEqual(sitting.batch_plan(["a", "b", "c"], 3, 2, {2}), [
            (1, "b", "timed", False), (1, "b", "ctrl-c", False),
            (1, "c", "timed", False), (1, "c", "ctrl-c", False),
            (2, "b", "timed", True), (2, "b", "ctrl-c", True),
            (2, "c", "timed", True), (2, "c", "ctrl-c", True),
            (3, "b", "timed", False), (3, "c", "timed", False)])

    def test_the_shares_turn_from_batch_to_batch_and_the_pairs_follow_them(self):
        # turn, the consoles share by share, their pairs
        cases = [(0, ["a", "b", "a", "b"], [0, 0, 1, 1]), (1, ["b", "a", "b", "a"], [0, 0, 1, 1]),
                 (2, ["a", "b", "a", "b"], [0, 0, 1, 1])]
        for turn, consoles, pairs in cases:
            with self.subTest(turn=turn):
                self.assertEqual(sitting.layout("a", "b", 4, turn), consoles)
                self.assertEqual(sitting.pair_numbers(consoles), pairs)
        self.assertEqual(sitting.pair_numbers(["a", "b", "a", "b", "a", "b"]), [0, 0, 1, 1, 2, 2])

    def test_a_turn_counts_the_steps_of_one_kind_not_the_rounds(self):
        # Every other round made alone: by the rounds, each kind would keep
        # one order.
        steps = sitting.batch_plan(["a", "b"], 4, 4, {1, 3})
        self.assertEqual(sitting.turns(steps), {
            (1, "b", "timed", True): 0, (1, "b", "ctrl-c", True): 0,
            (2, "b", "timed", False): 0, (2, "b", "ctrl-c", False): 0,
            (3, "b", "timed", True): 1, (3, "b", "ctrl-c", True): 1,
            (4, "b", "timed", False): 1, (4, "b", "ctrl-c", False): 1})

    def test_a_step_is_made_once_an_attempt_was_whole(self):
        steps = sitting.batch_plan(["a", "b"], 3, 0, {3})

        def made(round_number, console, batch, failed=False, pair=0, alone=False):
            return {"round": round_number, "versus": "b", "console": console, "batch": batch,
                    "pair": pair, "alone": alone} | ({"failed": "it ended"} if failed else {})
        runs = [made(1, "a", 1), made(1, "b", 1),
                made(2, "a", 2), made(2, "b", 2, failed=True),
                # A pair made alone whose second run was tried once more.
                made(3, "a", 3, alone=True), made(3, "b", 3, failed=True, alone=True),
                made(3, "b", 3, alone=True)]
        self.assertEqual(sitting.batches_remaining(steps, runs),
                         [((2, "b", "timed", False), 1)])
        again = runs + [made(2, "b", 4, failed=True), made(2, "a", 4)]
        self.assertEqual(sitting.batches_remaining(steps, again), [])


class Continued(unittest.TestCase):
    MACHINE = {"cpu": "a CPU", "cores": 2, "kernel": "6.1", "machine": "m1"}
    KEPT = dict(MACHINE, program="/p", program_sha256="aa",
                given=[{"name": "mine", "command": ["/b/myterm", "-e", "{}"], "displays": "X",
                        "executable_sha256": "bb"}])

    def test_the_same_machine_program_and_builds(self):
        self.assertIsNone(sitting.why_not_continued(self.KEPT, self.KEPT))

    def test_a_given_terminal_built_again(self):
        here = dict(self.KEPT, given=[dict(self.KEPT["given"][0], executable_sha256="cc")])
        self.assertEqual(sitting.why_not_continued(self.KEPT, here),
                         "the given terminal mine is another build now: /b/myterm is not what "
                         "it was (their SHA-256 differ)")

    def test_another_program_or_machine(self):
        self.assertIn("another program", sitting.why_not_continued(
            self.KEPT, dict(self.KEPT, program_sha256="ab")))
        self.assertEqual(sitting.why_not_continued(self.KEPT, dict(self.KEPT, cores=4)),
                         "it ran on another machine (cores: 2, here: 4)")


if __name__ == "__main__":
    unittest.main()
