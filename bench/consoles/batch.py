"""Runs side by side (survey.py --compare --parallel N): a batch is N runs
made at once, half of them in console A and half in console B, each with a
display server of its own and held, with every process it starts (the
console, its display server, the program, the frame counter, the latency
probe), to a share of the cores of its own: a thread of the survey's per
run, held to the share, starts them all, and a process keeps the cores of
the thread that started it. The programs start in one start second, so that
they draw the same glyph, and the runs meet before each step that they make
at once (the latency probe at each question, the y that opens the window,
the Ctrl-C), so that their windows coincide. Which console runs on which
share, and which runs pair, the sitting's plan says (sitting.layout,
sitting.pair_numbers)."""

import os
import threading
import time
from dataclasses import dataclass, field

import program
import run

# The fewest cores a share holds where a run draws a window. It keeps three
# processes busy at once (the program, the terminal and its display server),
# and some terminals draw in threads of their own: held to 1, 2 and 3 cores
# alone, xterm accepted 0.56, 0.97 and 0.98 of its rows on all 15, st 0.59,
# 0.80 and 0.95, kitty 0.68, 0.83 and 0.91. A console without a window
# needs fewer (consoles.Console.share_cores).
SHARE_CORES = 3
JOIN_POLL_SECONDS = 0.2


def shares(cores, count, each_needs=SHARE_CORES):
    """`count` shares of the cores `cores`, each of as many cores, in their
    order; those left over go unused, so that no share holds more. Raises
    ValueError, in words, where a share would hold fewer than `each_needs`."""
    cores = sorted(cores)
    each = len(cores) // count
    if each < each_needs:
        most = len(cores) // each_needs // 2 * 2
        raise ValueError(f"{len(cores)} cores make {count} shares of {each} "
                         f"core{'' if each == 1 else 's'}, and a run needs {each_needs} of its "
                         "own: " + (f"at most {most} runs side by side here" if most
                                    else "too few here for runs side by side"))
    return [set(cores[i * each:(i + 1) * each]) for i in range(count)]


def cores_text(cores):
    """A set of cores as the kernel lists them: "0-2,5"."""
    ordered = sorted(cores)
    spans = []
    for core in ordered:
        if spans and core == spans[-1][1] + 1:
            spans[-1][1] = core
        else:
            spans.append([core, core])
    return ",".join(str(a) if a == b else f"{a}-{b}" for a, b in spans)


class Meeting:
    """Where the runs of a batch meet: a step is passed once every run still
    in the batch has come to it, and the last to come works out the step's
    value, which each of them is given (the moment of the y, say), or where
    working it out fails, the failure. A run that ends, made or failed,
    leaves, so that the others need not wait for it; once the batch is given
    up (abort), every run that comes is told."""

    def __init__(self, runs):
        self.live = runs
        self.arrived = {}
        self.values = {}
        self.workings = {}
        self.aborted = False
        self.condition = threading.Condition()

    def __call__(self, step, working=lambda: None):
        with self.condition:
            self.arrived[step] = self.arrived.get(step, 0) + 1
            self.workings[step] = working
            self._pass_what_is_due()
            while step not in self.values and not self.aborted:
                self.condition.wait()
            if step not in self.values:
                raise RuntimeError("the batch was given up")
            worked, value = self.values[step]
            if not worked:
                raise RuntimeError(f"the batch's runs could not go on past the {step}: "
                                   f"{value}") from value
            return value

    def leave(self):
        with self.condition:
            self.live -= 1
            self._pass_what_is_due()

    def abort(self):
        with self.condition:
            self.aborted = True
            self.condition.notify_all()

    def _pass_what_is_due(self):
        for step, count in self.arrived.items():
            if step not in self.values and count >= self.live:
                # What fails here fails every run that waits, and holds up none.
                try:
                    self.values[step] = (True, self.workings[step]())
                except Exception as error:  # noqa: BLE001 (told to each run, in words)
                    self.values[step] = (False, error)
                self.condition.notify_all()


@dataclass
class Slot:
    """One run of a batch: its console, its share of the cores and its pair;
    once begun, the attempt (runner.Attempt); once made, its figures or why
    it failed."""
    console: object
    share: set
    pair: int
    attempt: object = None
    figures: dict = None
    failure: str = None
    fault: BaseException = field(default=None, repr=False)  # a fault of the survey's own


def in_threads(slots, work):
    """Calls `work(slot)` for each slot at once, each in a thread held to the
    slot's share, and returns once all have returned. An exception that is
    not a run's failure is raised again here; where this thread is
    interrupted meanwhile, the threads are left to end with their processes."""
    def held(slot):
        try:
            os.sched_setaffinity(0, slot.share)
            work(slot)
        except BaseException as fault:  # raised again below, in the survey's own thread
            slot.fault = fault

    threads = [threading.Thread(target=held, args=(slot,), daemon=True) for slot in slots]
    for thread in threads:
        thread.start()
    for thread in threads:
        while thread.is_alive():
            thread.join(JOIN_POLL_SECONDS)
    for slot in slots:
        if slot.fault:
            raise slot.fault


def begin(slots, begin_one, glyphs):
    """Begins every run of a batch at once (`begin_one(console)` gives a
    runner.Attempt), then sets one start second for all of them: the first
    whose glyph is in `glyphs`. Returns `slots`."""
    def one(slot):
        slot.attempt = begin_one(slot.console)

    in_threads(slots, one)
    second = program.next_second_with_glyph(glyphs, time.time() + run.START_LEAD_SECONDS)
    for slot in slots:
        if not isinstance(slot.attempt.begun, run.RunFailed):
            run.set_start_second(slot.attempt.begun.run, second)
    return slots


def finish(slots, finish_one, ahead=None):
    """Makes the runs of a begun batch at once: `finish_one(slot, sync)`
    makes one (run.finish, meeting the others through `sync`) and returns
    its figures, raising run.RunFailed where it fails. `ahead`, where given,
    is called once every program waits at its start question, before
    anything is measured: the steps to come begin there."""
    made = [slot for slot in slots if not isinstance(slot.attempt.begun, run.RunFailed)]
    for slot in slots:
        if slot not in made:
            slot.failure = str(slot.attempt.begun)
    meeting = Meeting(len(made))

    def sync(step, working=lambda: None):
        return meeting(step, ahead if step == "start question" and ahead else working)

    def one(slot):
        try:
            slot.figures = finish_one(slot, sync)
        except run.RunFailed as failure:
            slot.failure = str(failure)
        finally:
            meeting.leave()

    try:
        in_threads(made, one)
    except BaseException:
        meeting.abort()
        raise
