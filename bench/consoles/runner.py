"""Makes a sitting's runs, in the order its plan gives (sitting.py): each run
of each console (run.py), tried once more when it fails, each attempt
appended to runs.jsonl as it ends (results.py), each run's console begun
while the run before waits at its start question, and each on the display
server of its kind. The survey's command line (survey.py) and the observers'
tools (frame_cost.py, counter_turns.py) make their runs through it."""

import itertools
import os
import shlex
import shutil
import tempfile
import time
from dataclasses import dataclass

import batch
import consoles
import packages
import program
import results
import run
import sitting
import wayland
import xserver


def server_for(console, display, wayland_account):
    """The display server that a run in `console` runs on: the person's own
    display called `display` where it is of the console's kind, else a
    private one, with sway run as `wayland_account` where one is named; None
    for a console that shows no window."""
    own = own_display(display) if display else None
    if own and own.kind == console.displays:
        return own
    if console.displays == "X":
        return xserver.Xvfb()
    if console.displays == "Wayland":
        return wayland.HeadlessSway(wayland_account)
    return None


def own_display(name):
    """The person's display called `name`: an X display as $DISPLAY names
    one (":0", "host:0.0"), else a Wayland one as $WAYLAND_DISPLAY does."""
    if ":" in name and name.rsplit(":", 1)[1].replace(".", "").isdigit():
        return xserver.OwnX(name)
    return wayland.OwnWayland(name)


def describe(figures):
    if figures.get("kind") == "ctrl-c":
        text = (f"Ctrl-C {figures['into_window_s']} s into the window: " + (
            f"the program ended {figures['to_end_ms']} ms after it" if figures["ended"]
            else f"the program had not ended {run.END_LIMIT} s after it"))
        if figures.get("to_last_drawing_ms") is not None:
            text += f", the last drawing {figures['to_last_drawing_ms']} ms after it"
        return text
    text = f"{figures['rows']} rows, {figures['rows_per_second']} rows/s"
    if "frames" in figures:
        text += (f", {figures['frames']} frames, longest freeze "
                 f"{figures['longest_freeze_ms']} ms")
    for question in ("start", "again"):
        echo = figures.get(f"latency_{question}")
        if echo:
            text += f", echo at the {question} question {echo['median_ms']} ms"
    return (text + (", report checked" if figures["checked"] else "")
            + (", machine busy" if figures["busy"] else ""))


def make_runs(console, record, args, begin, frames_python, runs_path, interrupted, tried=0,
              begun=None, ahead=None, probe=True, keep=None):
    """One run of a kind in `console`, tried once more when it fails; each
    attempt is appended to `runs_path`, with when it started and the seconds
    the survey spent on it, or handed to `keep` where that is given. `begin(console, interrupted)` begins an attempt
    (begin_run); `tried` attempts were made before, in a sitting that was
    stopped. `begun` is the first attempt where the survey began it beside
    the run before; `ahead` begins the next run, called once a program here
    waits at its start question, and the record names the console that then
    waited beside the run. A timed run types the latency probe's keys where
    `probe`. Returns the next run, begun, or None."""
    kind = "Ctrl-C run" if interrupted else "run"
    following = []
    keep = keep or (lambda made: results.append_run(runs_path, made))

    def begin_ahead():
        following.append(ahead())
    for attempt in range(tried + 1, sitting.ATTEMPTS + 1):
        print(f"round {record['round']} of {args.runs}: {console.name}, {kind} ...", end=" ",
              flush=True)
        first, begun = begun or begin(console, interrupted), None
        finishing = time.monotonic()
        try:
            if isinstance(first.begun, run.RunFailed):
                raise first.begun
            figures = run.finish(first.begun, frames_python, probe, interrupted,
                                 begin_ahead if ahead and not following else None)
        except run.RunFailed as failure:
            keep({**record, "started": first.started, "finished": now(), "attempt": attempt,
                  "failed": str(failure)} | ({"kind": "ctrl-c"} if interrupted else {}))
            print(f"failed: {failure}"
                  + ("; trying once more" if attempt < sitting.ATTEMPTS else ""), flush=True)
            continue
        finally:
            shutil.rmtree(first.workdir, ignore_errors=True)
        # The survey's own time on this run: its console's start, wherever it
        # came, and the rest but the next run's console's.
        took = {"seconds_in_all": round(
            figures["seconds_console_start"] + time.monotonic() - finishing
            - figures.get("seconds_next_console_start", 0), 2)}
        if (following and isinstance(following[0], Attempt)
                and not isinstance(following[0].begun, run.RunFailed)):
            took["beside"] = following[0].console
        keep({**record, "started": first.started, "finished": now(), **figures, **took})
        print(describe(figures), flush=True)
        break
    return following[0] if following else (ahead() if ahead else None)


def now():
    """The time as each run records when it started and ended."""
    return time.strftime("%Y-%m-%dT%H:%M:%S%z")


@dataclass
class Attempt:
    """One attempt at a run, begun: the run (run.Begun), or why it could not
    begin (run.RunFailed)."""
    console: str
    begun: object
    workdir: str
    started: str


def begin_run(console, interrupted, args, mark, frames_python, scratch,
              glyphs=program.PRINTABLE_ASCII):
    """Begins an attempt at a run of a kind in `console`, with the next of
    `mark`'s marks, in a folder of its own in `scratch`; its program starts
    in the first second whose glyph is in `glyphs`, or where that is None,
    in the second set later."""
    workdir = tempfile.mkdtemp(dir=scratch)
    started = now()
    try:
        begun = run.begin(console, args.program, glyphs, workdir,
                          args.locale, mark(), frames_python, interrupted,
                          server_for(console, args.display, args.wayland_account),
                          pin=args.pin)
    except run.RunFailed as failure:
        begun = failure
    return Attempt(console.name, begun, workdir, started)


def make_sitting(chosen, args, mark, frames_python, after_round=None):
    """Makes the sitting's runs, or with --resume those it had not made, and
    returns all its runs. `after_round`, where given, is called with a
    round's number once its last run has ended, and the sitting stops where
    it returns True; the run of the next round begun beside the round's last
    is then ended unmade. Each run's console starts
    while the run before waits at its start question, so that its program
    can start in a start second of its own while that run is made, except on
    a person's own display, where its window would show over the other's."""
    runs_path = os.path.join(args.out, "runs.jsonl")
    steps = sitting.plan([c.name for c in chosen], args.runs, args.ctrl_c_rounds)
    probed = sitting.spread(args.runs, args.probe_rounds)
    if args.resume:
        steps = sitting.remaining(steps, runs_so_far(args))
    else:
        if os.path.exists(runs_path):
            os.remove(runs_path)
        steps = [(step, 0) for step in steps]
        sitting.save(args.out, args.sitting)
    by_name = {c.name: c for c in chosen}
    record_of = records(chosen, args)
    marks = marks_of(mark)

    with tempfile.TemporaryDirectory() as scratch:
        # A console run as another user owns its run's folder in here.
        os.chmod(scratch, 0o711)

        def begin(console, interrupted):
            return begin_run(console, interrupted, args, marks, frames_python, scratch)

        begun = None
        for number, ((round_number, name, kind), tried) in enumerate(steps):
            console = by_name[name]
            record = record_of(console, round_number)
            following = steps[number + 1][0] if number + 1 < len(steps) else None

            def ahead(step=following):
                return begin(by_name[step[1]], step[2] == sitting.CTRL_C)
            begun = make_runs(console, record, args, begin, frames_python, runs_path,
                              kind == sitting.CTRL_C, tried, begun,
                              ahead if following and not args.display
                              and not by_name[following[1]].restless else None,
                              round_number in probed)
            round_ends = not following or following[0] != round_number
            if after_round and round_ends and after_round(round_number):
                end_unmade(begun)
                break
    return results.read_runs(runs_path)


def make_side_by_side(chosen, args, mark, frames_python, after_round=None):
    """Makes a sitting of runs side by side (--parallel, batch.py), or with
    --resume the batches it had not made, and returns all its runs; each
    batch is appended to runs.jsonl whole once it has ended, and one with a
    failed run is made again in the batch after it. `after_round` is as for
    make_sitting. The steps to come begin while a batch waits at its start
    question (Ahead)."""
    runs_path = os.path.join(args.out, "runs.jsonl")
    names = [c.name for c in chosen]
    steps, turns, kept = side_by_side_steps(names, args)
    probed = sitting.spread(args.runs, args.probe_rounds)
    by_name = {c.name: c for c in chosen}
    record_of = records(chosen, args)
    marks = marks_of(mark)
    every_core = os.sched_getaffinity(0)
    shares = batch.shares(every_core, args.parallel, args.share_cores)
    numbers = itertools.count(max((r["batch"] for r in kept), default=0) + 1)

    def slots_for(entry):
        """The runs of a step: a batch's, share by share; a pair's made
        alone, in their order, each on every core."""
        (_, versus, _, alone), tried = entry
        if alone:
            return [batch.Slot(c, every_core, 0) for c in
                    alone_order(by_name[names[0]], by_name[versus], turns[entry[0]] + tried)]
        laid = sitting.layout(names[0], versus, args.parallel, turns[entry[0]] + tried)
        return [batch.Slot(by_name[name], share, pair) for name, share, pair
                in zip(laid, shares, sitting.pair_numbers(laid))]

    with tempfile.TemporaryDirectory() as scratch:
        os.chmod(scratch, 0o711)

        def begin(console, interrupted, glyphs=program.PRINTABLE_ASCII):
            return begin_run(console, interrupted, args, marks, frames_python, scratch, glyphs)

        ahead = Ahead(list(steps), lambda entry: batch.begin(slots_for(entry), lambda console: (
            begin(console, entry[0][2] == sitting.CTRL_C, None)), program.PRINTABLE_ASCII))
        try:
            while ahead.queue:
                entry, slots = ahead.take()
                (round_number, _, kind, alone), tried = entry
                common = {"round": round_number, "versus": entry[0][1], "alone": alone,
                          "batch": next(numbers), "attempt": tried + 1,
                          "parallel": args.parallel}
                # A console that keeps drawing while it waits is not begun beside a run.
                made = (alone_pair if alone else make_batch)(
                    slots, common, args, begin, frames_python, kind, round_number in probed,
                    record_of, None if any(c.restless for c in chosen) else ahead.top_up)
                for record in made:
                    results.append_run(runs_path, record)
                if not sitting.whole(made) and tried + 1 < sitting.ATTEMPTS:
                    ahead.put_first((entry[0], tried + 1))
                round_ends = not ahead.queue or ahead.queue[0][0][0] != round_number
                if after_round and round_ends and after_round(round_number):
                    break
        finally:
            ahead.end()
    return results.read_runs(runs_path)


def side_by_side_steps(names, args):
    """A sitting side by side's steps still to make, each with the attempts
    it has had; each step's turn (sitting.turns); and the runs kept from
    before, with --resume. A sitting begun afresh is saved, its runs file
    emptied."""
    runs_path = os.path.join(args.out, "runs.jsonl")
    steps = sitting.batch_plan(names, args.runs, args.ctrl_c_rounds,
                               sitting.spread(args.runs, args.alone_rounds))
    turns = sitting.turns(steps)
    if args.resume:
        kept = runs_so_far(args)
        return sitting.batches_remaining(steps, kept), turns, kept
    if os.path.exists(runs_path):
        os.remove(runs_path)
    sitting.save(args.out, args.sitting)
    return [(step, 0) for step in steps], turns, []


class Ahead:
    """The steps still to make in a sitting side by side, and those of them
    begun ahead of the one being made, in order, so that each program starts
    in a second whose glyph is printable: such seconds come in stretches of
    about 20 with as many between them (program.PRINTABLE_ASCII), and a step
    waits for a start second only where none was begun in the stretch
    before. `begin_step(entry)` begins a step's runs (batch.begin)."""
    MOST = 3  # steps begun ahead, more than a gap between stretches takes
    SOON = 1.5  # seconds to the next printable start second, within a stretch

    def __init__(self, queue, begin_step):
        self.queue, self.begin_step, self.begun = queue, begin_step, []

    def take(self):
        """The next step, and its runs begun."""
        entry = self.queue.pop(0)
        return entry, self.begun.pop(0) if self.begun else self.begin_step(entry)

    def top_up(self):
        """Begins the next step where none is begun, and within a stretch
        of printable seconds as many as MOST."""
        while len(self.begun) < len(self.queue) and (not self.begun or (
                len(self.begun) < self.MOST and program.next_second_with_glyph(
                    program.PRINTABLE_ASCII, time.time() + run.START_LEAD_SECONDS)
                < time.time() + self.SOON)):
            self.begun.append(self.begin_step(self.queue[len(self.begun)]))

    def put_first(self, entry):
        """Makes `entry` the next step, ending what was begun for the others."""
        self.end()
        self.queue.insert(0, entry)

    def end(self):
        """Ends the runs begun ahead, leaving nothing of them."""
        for slots in self.begun:
            for slot in slots:
                end_unmade(slot.attempt)
        self.begun = []


def alone_order(a, b, turn):
    """The order of a pair made alone, A first and B first in turn."""
    return (b, a) if turn % 2 else (a, b)


def alone_pair(slots, common, args, begin, frames_python, kind, probe, record_of, top_up):
    """Makes a pair of a round of a sitting side by side one run at a time,
    both begun in `slots`, in their order, each on every core the survey
    may use and tried once more where it fails; `top_up` begins the steps
    to come once the second waits at its start question. Returns their
    records."""
    made = []
    for number, slot in enumerate(slots):
        make_runs(slot.console, record_of(slot.console, common["round"]) | common | {"pair": 0},
                  args, begin, frames_python, None, kind == sitting.CTRL_C,
                  begun=slot.attempt, ahead=top_up if number else None, probe=probe,
                  keep=made.append)
    return made


def make_batch(slots, common, args, begin, frames_python, kind, probe, record_of, top_up):
    """Makes one batch of runs side by side (batch.py), begun in `slots`;
    `top_up` begins the steps to come once every program waits at its start
    question. Returns the batch's records."""
    interrupted = kind == sitting.CTRL_C
    where = ", ".join(f"{s.console.name} on {batch.cores_text(s.share)}" for s in slots)
    print(f"round {common['round']} of {args.runs}: {len(slots)} "
          f"{'Ctrl-C runs' if interrupted else 'runs'} side by side: {where} ...", flush=True)

    def finish_one(slot, sync):
        finishing = time.monotonic()
        try:
            figures = run.finish(slot.attempt.begun, frames_python, probe, interrupted,
                                 sync=sync)
        finally:
            shutil.rmtree(slot.attempt.workdir, ignore_errors=True)
        return figures | {"seconds_in_all": round(
            figures["seconds_console_start"] + time.monotonic() - finishing
            - figures.get("seconds_next_console_start", 0), 2)}

    batch.finish(slots, finish_one, top_up)
    finished = now()
    made = []
    for slot in slots:
        record = record_of(slot.console, common["round"]) | common | {
            "pair": slot.pair, "cores": batch.cores_text(slot.share),
            "partners": [{"console": other.console.name, "cores": batch.cores_text(other.share)}
                         for other in slots if other is not slot],
            "started": slot.attempt.started, "finished": finished} | (
                {"kind": "ctrl-c"} if interrupted else {})
        record |= {"failed": slot.failure} if slot.failure else slot.figures
        print(f"  {slot.console.name} on {record['cores']}: "
              + (f"failed: {slot.failure}" if slot.failure else describe(slot.figures)),
              flush=True)
        made.append(record)
    return made


def records(chosen, args):
    """What each run of a console of `chosen` records before its figures:
    the console, its version, engine and build, the round and the machine,
    as `record_of(console, round)`."""
    machine = {key: args.sitting[key] for key in ("cpu", "cores", "kernel", "machine")}
    versions = {c.name: c.version() for c in chosen}
    by_package = packages.engines({c.package for c in chosen if c.package})
    engines = {c.name: (c.engine, "") if c.engine else by_package[c.package] if c.package
               else ("given", "") for c in chosen}
    builds = {c.name: given_build(c) for c in chosen if c.package is None}

    def record_of(console, round_number):
        engine, engine_package = engines[console.name]
        record = {"console": console.name, "version": versions[console.name],
                  "size": console.size, "round": round_number, "engine": engine,
                  "engine_package": engine_package, "display": console.displays,
                  "machine": machine}
        record.update(builds.get(console.name, {}))
        if console.no_blink:
            record["no_blink"] = " ".join(console.no_blink)
        if console.unprobed:
            record["unprobed"] = console.unprobed
        return record
    return record_of


def marks_of(mark):
    """The marks of a sitting's attempts, one after another: `mark` and a number."""
    numbers = itertools.count(1)
    return lambda: f"{mark}/{next(numbers)}"


def end_unmade(attempt):
    """Ends an attempt begun beside a run that turned out to be the sitting's
    last, leaving nothing of it."""
    if attempt is None:
        return
    if not isinstance(attempt.begun, run.RunFailed):
        run.close_run(attempt.begun.run.session, attempt.begun.mark, 0)
    shutil.rmtree(attempt.workdir, ignore_errors=True)


def given_build(console):
    """What each run of a terminal given by its command records of it, so
    that two builds are told apart: the command, and the executable with its
    SHA-256."""
    return {"command": shlex.join(console.command), "executable": console.binary,
            "executable_sha256": consoles.executable_digest(console.binary)}


def runs_so_far(args):
    """The runs in the output folder's runs.jsonl, none where there is none."""
    path = os.path.join(args.out, "runs.jsonl")
    return results.read_runs(path) if os.path.exists(path) else []
