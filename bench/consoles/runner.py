"""Makes a sitting's runs, in the order its plan gives (sitting.py): each run
of each console (run.py), tried once more when it fails, each attempt
appended to runs.jsonl as it ends (results.py), each run's console begun
while the run before waits at its start question, and each on the display
server of its kind. The survey's command line (survey.py) and the observers'
tools (frame_cost.py, counter_turns.py) make their runs through it."""

import os
import shlex
import shutil
import tempfile
import time
from dataclasses import dataclass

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
              begun=None, ahead=None, probe=True):
    """One run of a kind in `console`, tried once more when it fails; each
    attempt is appended to `runs_path`, with when it started and the seconds
    the survey spent on it. `begin(console, interrupted)` begins an attempt
    (begin_run); `tried` attempts were made before, in a sitting that was
    stopped. `begun` is the first attempt where the survey began it beside
    the run before; `ahead` begins the next run, called once a program here
    waits at its start question, and the record names the console that then
    waited beside the run. A timed run types the latency probe's keys where
    `probe`. Returns the next run, begun, or None."""
    kind = "Ctrl-C run" if interrupted else "run"
    following = []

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
            results.append_run(runs_path, {**record, "started": first.started,
                                           "attempt": attempt, "failed": str(failure)}
                               | ({"kind": "ctrl-c"} if interrupted else {}))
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
        if following and not isinstance(following[0].begun, run.RunFailed):
            took["beside"] = following[0].console
        results.append_run(runs_path, {**record, "started": first.started, **figures, **took})
        print(describe(figures), flush=True)
        break
    return following[0] if following else (ahead() if ahead else None)


@dataclass
class Attempt:
    """One attempt at a run, begun: the run (run.Begun), or why it could not
    begin (run.RunFailed)."""
    console: str
    begun: object
    workdir: str
    started: str


def begin_run(console, interrupted, args, mark, frames_python, scratch):
    """Begins an attempt at a run of a kind in `console`, with the next of
    `mark`'s marks, in a folder of its own in `scratch`."""
    workdir = tempfile.mkdtemp(dir=scratch)
    started = time.strftime("%Y-%m-%dT%H:%M:%S%z")
    try:
        begun = run.begin(console, args.program, program.PRINTABLE_ASCII, workdir,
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
    machine = {key: args.sitting[key] for key in ("cpu", "cores", "kernel", "machine")}
    versions = {c.name: c.version() for c in chosen}
    by_package = packages.engines({c.package for c in chosen if c.package})
    engines = {c.name: by_package[c.package] if c.package else ("given", "") for c in chosen}
    builds = {c.name: given_build(c) for c in chosen if c.package is None}
    numbers = iter(range(1, 2**31))

    def next_mark():
        return f"{mark}/{next(numbers)}"

    with tempfile.TemporaryDirectory() as scratch:
        # A console run as another user owns its run's folder in here.
        os.chmod(scratch, 0o711)

        def begin(console, interrupted):
            return begin_run(console, interrupted, args, next_mark, frames_python, scratch)

        begun = None
        for number, ((round_number, name, kind), tried) in enumerate(steps):
            console = by_name[name]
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
