"""One run of the program in one console, as a person makes it: start the
console with the program in it, type y and Return, wait for the report, type
n and Return. The rows are read from the program's own write count, what an
X terminal drew from the frame counter on its X server, how soon it echoed a
key at each question from the latency probe (latency.py).

A run of the other kind types Ctrl-C in the middle of the flood instead, and
measures how soon the program ended and the terminal stopped drawing."""

import math
import os
import random
import re
import select
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass

import frames
import processes
import program
import wayland

LAUNCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "launch.py")
# Where a console run as another user finds Python: the survey's own may lie
# in a home that user cannot read.
DEBIAN_PYTHON = "/usr/bin/python3"
START_LEAD_SECONDS = 0.3  # from picking the start second to the launcher's taking note
START_TIMEOUT = 30
RUN_TIMEOUT = 60  # a slow console may still be drawing the window's last rows
SCREEN_TIMEOUT = 10
CLOSE_PATIENCE = 5  # for a console to end with its program
CONSOLE_END_SECONDS = 1.0  # for a console's end to be read, once its program has gone
BUSY_CORES = 0.1
INTERRUPT_AFTER = (1.5, 3.5)  # seconds into the window
END_LIMIT = 10  # seconds from Ctrl-C to the program's end, past which that is a finding
DRAWING_AFTER_END = 2.0  # seconds that the frame counter watches after the end
# A quiet time that ends the flood's drawing: longer than any freeze while
# rows come (VTE's, about 200 ms), shorter than a cursor's half blink.
QUIET_AFTER_MS = 500
# The y goes this far into a calendar second, with or without the latency
# probe before it, so that every window is equally long: the program's
# window ends when its whole-second clock has moved on five.
Y_INTO_SECOND = (0.02, 0.12)
# The machine's idle time is sampled from the question to the y, for at
# least this long.
IDLE_SAMPLE_SECONDS = 0.5
# From the last run of a batch to meet to the y that they type at once.
SYNC_LEAD_SECONDS = 0.05
# What goes wrong with a console, its window or its X server, as opposed to a
# fault of the survey's own.
FAILURES = (OSError, RuntimeError, subprocess.SubprocessError)


class RunFailed(Exception):
    """A run that did not come to its end, with the reason in words."""


@dataclass
class Reading:
    """What the machine and the run's processes had done at one moment."""
    at: float
    writes: int
    program_cpu: float
    console_cpu: float
    x_cpu: float
    counter_cpu: float
    machine_cpu: float
    stolen: float


@dataclass
class OpenRun:
    session: object  # consoles.Session
    pid: int  # the program's
    console_pid: int
    start_second: int = 0
    counter: subprocess.Popen = None  # the frame counter, while it counts

    @property
    def console(self):
        return self.session.console


def read_now(run):
    def cpu(process):
        return program.cpu_seconds(process.pid) if isinstance(process, subprocess.Popen) else 0.0

    server = run.session.server
    return Reading(time.monotonic(), program.writes(run.pid), program.cpu_seconds(run.pid),
                   program.cpu_seconds(run.console_pid), cpu(server and server.process),
                   cpu(run.counter), program.machine_cpu_seconds(), program.stolen_seconds())


def open_run(session, hold=False):
    """Returns once the launcher in the console `session` waits for its start
    second and the console shows it; `hold` as for launcher_command."""
    pid = program.wait_for_pid(os.path.join(session.workdir, "pid"), START_TIMEOUT,
                               lambda: session.console.failure(session))
    console_pid = program.parent_pid(pid)
    run = OpenRun(session, pid, program.parent_pid(console_pid) if hold else console_pid)
    session.console.started(session, run.console_pid)
    return run


def launcher_command(workdir, program_path, hold=False, python=sys.executable,
                     launcher=LAUNCHER, core=None):
    """The command that the console runs; with `hold` the launcher keeps the
    console open after the program has ended, with `core` the program runs
    on that core alone."""
    return [python, launcher] + (["--hold"] if hold else []) + (
        ["--cpu", str(core)] if core is not None else []) + [
        os.path.join(workdir, "pid"), os.path.join(workdir, "second"), program_path]


def split_cores():
    """Where a pinned run goes: the program alone on the last of the cores
    the survey may use, and the rest of the run (the console, its display
    server, the frame counter and the survey) on the others. None where the
    survey has only one core."""
    cores = sorted(os.sched_getaffinity(0))
    return (cores[-1], set(cores[:-1])) if len(cores) > 1 else None


def staged(workdir, program_path, account):
    """Where a console run as `account` finds the program and its launcher:
    copies of both in `workdir`, which is handed to it, since the survey's
    own may lie where that user cannot go. Returns (program, launcher)."""
    own = os.path.join(workdir, "bin")
    os.mkdir(own)
    copies = [shutil.copy2(path, own) for path in (program_path, LAUNCHER)]
    for path in [workdir, own] + copies:
        wayland.own(path, account)
    return copies[0], copies[1]


def set_start_second(run, second):
    """Tells the launcher the second in which to start the program."""
    path = os.path.join(run.session.workdir, "second")
    with open(path + ".part", "w") as f:
        f.write(str(second))
    os.rename(path + ".part", path)
    run.start_second = second


def wait_for_start_question(run, program_path):
    """Returns once the program has started and waits at the start question."""
    def started():
        if not program.is_running(run.pid):
            raise RunFailed("the launcher ended before it started the program, "
                            "late in its start second or killed")
        return program.is_program(run.pid, program_path)

    program.wait_until(started, START_TIMEOUT + max(0.0, run.start_second - time.time()),
                       "the program's start")
    program.wait_for_program(run.pid, lambda: program.is_waiting_for_answer(run.pid),
                             START_TIMEOUT, "the start question")


def start_counting_frames(run, counter_program):
    """Starts the frame counter on a graphical terminal's window, on X with
    `counter_program`. It starts before the program, so that the y comes as
    late after the start second in every console."""
    if run.console.draws:
        run.counter = run.console.start_counting(run.session, counter_program)


def probe_latency(run, frames_python, question):
    """Types the latency probe's keys at the question the program waits at,
    in a graphical terminal, and returns their figures keyed by `question`."""
    path = os.path.join(run.session.workdir, f"keys-{question}")
    started = time.monotonic()
    found = run.console.probe(run.session, frames_python, path, question)
    if found is None:
        return {}
    found["seconds"] = round(time.monotonic() - started, 2)
    return {f"latency_{question}": found}


def y_moment(now):
    """The calendar time at which to type the y: Y_INTO_SECOND[0] into the
    first second that leaves the idle sample its time."""
    return math.floor(now + IDLE_SAMPLE_SECONDS - Y_INTO_SECOND[0]) + 1 + Y_INTO_SECOND[0]


def make_run(run, observe=None, sync=None):
    """Answers y, waits until the program waits at the go-again question,
    and returns the run's figures, with the frames an X terminal drew where
    the frame counter counts them. `observe`, where given, is called with
    the run once its rows come, and returns by the end of its window.
    `sync`, where given, is the batch's meeting (batch.py): it names the
    moment of the y, the same in every run of the batch."""
    at = sync("y", lambda: y_moment(time.time())) if sync else y_moment(time.time())
    # The machine is busy when, with the program and its console idle at the
    # question, something else uses a tenth of a core.
    idle_start, sampled_from = program.machine_cpu_seconds(), time.monotonic()
    time.sleep(max(0.0, at - time.time()))
    background = ((program.machine_cpu_seconds() - idle_start)
                  / max(time.monotonic() - sampled_from, 1e-3))
    before = read_now(run)
    load = program.load_average()
    run.console.type_line(run.session, "y")
    wait_in_run(run, lambda: program.writes(run.pid) > before.writes, START_TIMEOUT,
                "the run's start")
    rows_start = time.monotonic()
    if observe:
        observe(run)
    wait_in_run(run, lambda: program.is_waiting_for_answer(run.pid), RUN_TIMEOUT,
                "the go-again question")
    after = read_now(run)
    seconds = after.at - before.at
    program_cpu = after.program_cpu - before.program_cpu
    console_cpu = after.console_cpu - before.console_cpu
    x_cpu = after.x_cpu - before.x_cpu
    counter_cpu = after.counter_cpu - before.counter_cpu
    other_cpu = (after.machine_cpu - before.machine_cpu - program_cpu - console_cpu - x_cpu
                 - counter_cpu)
    rows = after.writes - before.writes - program.WRITES_AFTER_THE_ROWS
    figures = {"rows": rows, "seconds": round(seconds, 3),
               "rows_per_second": round(rows / seconds),
               "glyph": program.first_glyph(run.start_second), "load_average": load,
               "program_cpu": round(program_cpu, 2), "console_cpu": round(console_cpu, 2),
               "x_server_cpu": round(x_cpu, 2), "other_cpu": round(max(other_cpu, 0.0), 2),
               "background_cpu": round(background, 2), "busy": background > BUSY_CORES,
               "stolen_cpu": round(after.stolen - before.stolen, 2),
               "draws": run.console.draws}
    if run.counter:
        reports = run.console.stop_counting(run.session, run.counter)
        figures.update(frames.figures(reports, before.at, rows_start, after.at, rows))
        figures.update(run.console.counted(run.session, run.counter))
        run.counter = None
        figures["counter_cpu"] = round(counter_cpu, 2)
    return figures


def report_on_screen(run):
    """The score the console shows in the report line, or None where the
    console's text cannot be read. Waits until the console has drawn it."""
    deadline = time.monotonic() + SCREEN_TIMEOUT
    while True:
        text = run.console.screen_text(run.session)
        if text is None:
            return None
        shown = re.findall(r"You received (\S+) Tolvanes!", text)
        if shown or time.monotonic() > deadline:
            return shown[-1] if shown else ""
        time.sleep(0.1)


def check_report(run, rows):
    """Stops the survey when the count the console shows is not the rows
    counted from the write count."""
    shown = report_on_screen(run)
    counted = f"{rows:g}"
    if shown is not None and shown != counted:
        raise SystemExit(f"{run.console.name}: the report shows \"You received {shown} "
                         f"Tolvanes!\" but the program wrote {rows} rows; the count is not "
                         "trustworthy here")
    return shown is not None


def answer_no(run):
    """Answers n and waits for the program to end."""
    run.console.type_line(run.session, "n")
    program.wait_until(lambda: not program.is_running(run.pid), START_TIMEOUT,
                       "the program's end")


def close_run(session, mark, patience):
    """Ends the console, its X server and the frame counter, then anything
    else that carries the run's mark."""
    try:
        if session:
            session.console.close(session, patience)
    finally:
        processes.end_marked(mark)


def wait_in_run(run, condition, timeout, what):
    """program.wait_for_program for the run's program, failing at once too
    where its console is stopped, for which the program would wait for ever."""
    def met():
        if condition():
            return True
        if program.state(run.console_pid) in ("T", "t"):
            raise program.Fault(f"{run.console.name} was stopped (SIGSTOP, or a debugger) "
                                f"before {what}")
        return False
    program.wait_for_program(run.pid, met, timeout, what)


def failure_reason(run, error):
    """Why a run failed, in words: its display server's end where it ended,
    then the console's own end where it ended not as it does after its
    program, else the fault of the program or the console, else the error. A
    console killed closes its terminal before its end can be read, and its
    program may end first: its end is waited for."""
    server = run.session.server
    gone = server.gone(run.session.env) if server else None
    if gone:
        return gone
    if isinstance(error, program.Fault):
        try:
            status = run.session.process.wait(CONSOLE_END_SECONDS)
        except subprocess.TimeoutExpired:
            status = None
        if status in (None, 0):
            return str(error)
    return run.console.failure(run.session) or describe(error)


def describe(error):
    """A failure in words."""
    if isinstance(error, subprocess.CalledProcessError):
        said = (error.stderr or b"").decode("utf-8", "replace").strip().splitlines()
        return (f"{' '.join(map(str, error.cmd[:2]))} ended with status {error.returncode}"
                + (f": {said[-1]}" if said else ""))
    if isinstance(error, subprocess.TimeoutExpired):
        return f"{' '.join(map(str, error.cmd[:2]))} did not end within {error.timeout} s"
    return str(error) or type(error).__name__


def wait_for_end(pid, limit):
    """The monotonic time at which the process `pid` ended, or None when it
    has not ended within `limit` seconds."""
    try:
        handle = os.pidfd_open(pid)
    except ProcessLookupError:
        return time.monotonic()
    try:
        ready, _, _ = select.select([handle], [], [], limit)
        return time.monotonic() if ready else None
    finally:
        os.close(handle)


def interrupt_run(run, sync=None):
    """Answers y, types Ctrl-C at a random moment of the window, and returns
    how soon the program ended and, in an X terminal, how soon its drawing
    stopped, in milliseconds from the key. With `sync` (batch.py) the y and
    the moment are the batch's, the same in each of its runs."""
    run.console.prepare_interrupt(run.session)
    if sync:
        at, into = sync("y", lambda: (time.time() + SYNC_LEAD_SECONDS,
                                      random.uniform(*INTERRUPT_AFTER)))
        time.sleep(max(0.0, at - time.time()))
    else:
        into = random.uniform(*INTERRUPT_AFTER)
    before = program.writes(run.pid)
    run.console.type_line(run.session, "y")
    wait_in_run(run, lambda: program.writes(run.pid) > before, START_TIMEOUT, "the run's start")
    time.sleep(into)
    sent = run.console.interrupt(run.session)
    ended = wait_for_end(run.pid, END_LIMIT)
    sent = run.console.key_sent(run.session, sent)
    figures = {"kind": "ctrl-c", "into_window_s": round(into, 2), "ended": ended is not None,
               "to_end_ms": round((ended - sent) * 1000, 1) if ended is not None else None}
    if run.counter:
        time.sleep(DRAWING_AFTER_END)
        reports = run.console.stop_counting(run.session, run.counter)
        run.counter = None
        key = round(sent * 1000)
        end = frames.drawing_end([stamp for stamp, _, _ in reports], key, QUIET_AFTER_MS)
        figures["to_last_drawing_ms"] = end - key if end is not None else None
        figures["drawing_at_the_end"] = end is not None and end > (
            time.monotonic() * 1000 - QUIET_AFTER_MS)
    return figures


class Laps:
    """The seconds a run spends in each of its steps, for the time it takes
    beyond its window."""

    def __init__(self):
        self.last = time.monotonic()
        self.taken = {}

    def lap(self, step):
        now = time.monotonic()
        self.taken[f"seconds_{step}"] = round(now - self.last, 2)
        self.last = now

    def seconds(self):
        return dict(self.taken)


@dataclass
class Begun:
    """A run whose console has started, with the launcher waiting in it for
    the start second, or the program already waiting at its start question."""
    run: OpenRun
    program_path: str
    mark: str
    laps: Laps
    cores: tuple  # split_cores' answer, where the run is pinned
    shown_on: dict  # the display server's record


def begin(console, program_path, glyphs, workdir, locale, mark, frames_python=None,
          interrupted=False, server=None, counted=True, pin=False):
    """Starts `console` with the program's launcher in it, which starts the
    program in the first second from now whose glyph is in `glyphs`, and
    returns once the launcher waits for it; finish makes the run. Where
    `glyphs` is None no second is set: the caller sets one
    (set_start_second), as a batch sets one for all its runs. The other
    arguments are measure's. Raises RunFailed, with what it started ended,
    when the console does not start."""
    env = processes.marked(dict(os.environ, LANG=locale, LC_ALL=locale), mark)
    counter_program = frames.counter_for(program_path) if frames_python else None
    laps = Laps()
    session = None
    cores = split_cores() if pin else None
    allowed = os.sched_getaffinity(0)
    try:
        # What the survey starts runs where the survey does.
        os.sched_setaffinity(0, cores[1] if cores else allowed)
        python, launcher = sys.executable, LAUNCHER
        if server and server.user:
            program_path, launcher = staged(workdir, program_path, server.user)
            python = DEBIAN_PYTHON
        session = console.start(
            launcher_command(workdir, program_path, interrupted, python, launcher,
                             cores[0] if cores else None), workdir, env, server, counted)
        shown_on = session.server.record() if session.server else {}
        run = open_run(session, hold=interrupted)
        start_counting_frames(run, counter_program)
        laps.lap("console_start")
        if glyphs is not None:
            set_start_second(run, program.next_second_with_glyph(
                glyphs, time.time() + START_LEAD_SECONDS))
        return Begun(run, program_path, mark, laps, cores, shown_on)
    except FAILURES as error:
        reason = (session and console.failure(session)) or describe(error)
        close_run(session, mark, 0)
        raise RunFailed(reason) from error
    finally:
        os.sched_setaffinity(0, allowed)


def finish(begun, frames_python=None, probe=True, interrupted=False, beside=None,
           observe=None, sync=None):
    """Makes the run that `begun` began, as measure does, `observe` as for
    make_run. `beside` is called once the program waits at its start
    question, before anything is measured: the survey begins its next run
    there, so that its console's start costs this run nothing. With `sync`,
    a batch's meeting (batch.py), the run meets the batch's other runs
    there ("start question") and before each step they make at once ("probe
    start", "y", "probe again"). Every process the run started has ended
    when it returns. Raises RunFailed when the run cannot be made."""
    run, laps = begun.run, begun.laps
    console = run.console
    patience = 0
    allowed = os.sched_getaffinity(0)
    # The steps are this run's own from here: not the time it waited beside another.
    laps.last = time.monotonic()
    try:
        os.sched_setaffinity(0, begun.cores[1] if begun.cores else allowed)
        wait_for_start_question(run, begun.program_path)
        console.check_alone(run.session)
        size = {"size": program.terminal_size(run.pid), "program_cores": program.cores(run.pid),
                "console_cores": program.cores(run.console_pid)} | begun.shown_on
        server = run.session.server and run.session.server.process
        if server:
            size["server_cores"] = program.cores(server.pid)
        laps.lap("start_second")
        if beside:
            # The next run picks its own cores from all the survey may use.
            os.sched_setaffinity(0, allowed)
            beside()
            os.sched_setaffinity(0, begun.cores[1] if begun.cores else allowed)
            laps.lap("next_console_start")
        if sync:
            # The batch's runs wait here for each other, and the next batch begins.
            sync("start question")
            laps.lap("next_console_start")
        if interrupted:
            figures = interrupt_run(run, sync) | size
            laps.lap("run")
            return figures | laps.seconds()
        if probe and sync:
            sync("probe start")
        keys = probe_latency(run, frames_python, "start") if probe else {}
        laps.lap("probe_start")
        figures = make_run(run, observe, sync) | size
        laps.lap("run")
        if probe and sync:
            sync("probe again")
        keys.update(probe_latency(run, frames_python, "again") if probe else {})
        laps.lap("probe_again")
        figures.update(keys)
        figures["checked"] = check_report(run, figures["rows"])
        answer_no(run)
        patience = CLOSE_PATIENCE
        return figures | laps.seconds()
    except FAILURES as error:
        raise RunFailed(failure_reason(run, error)) from error
    finally:
        close_run(run.session, begun.mark, patience)
        os.sched_setaffinity(0, allowed)


def measure(console, program_path, glyphs, workdir, locale, mark, frames_python=None,
            probe=True, interrupted=False, server=None, counted=True, pin=False,
            observe=None):
    """One whole run in `console`, started in a second whose glyph is in
    `glyphs`: its figures, with "checked" true where the console's own report
    line agreed with the count, and with `probe` how soon an X terminal
    echoed keys at each question. With `interrupted` the run is of the other
    kind: Ctrl-C ends it in the middle of the window (interrupt_run). A
    graphical console runs on `server` (xserver.py, wayland.py), else on a
    private one of its kind; the figures say which. An X terminal's frames
    are counted, where `frames_python` is given, by the frame counter built
    beside the program (frames.py); without `counted`, a Wayland terminal's
    frames are not counted. With `pin` the program runs alone on a core of
    its own (split_cores); the figures say on which cores the program and
    the console could run. `observe` is make_run's. The figures hold the
    seconds of each step (seconds_console_start, ...). Every process it
    starts carries `mark` and has ended when it returns. Raises RunFailed
    when the run cannot be made."""
    begun = begin(console, program_path, glyphs, workdir, locale, mark, frames_python,
                  interrupted, server, counted, pin)
    return finish(begun, frames_python, probe, interrupted, observe=observe)
