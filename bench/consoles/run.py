"""One run of the program in one console, as a person makes it: start the
console with the program in it, type y and Return, wait for the report, type
n and Return. The rows are counted from the program's own write count, which
reads nothing on the output path: every row is one write(2)."""

import os
import re
import sys
import time
from dataclasses import dataclass

import consoles
import program
import xserver

LAUNCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "launch.py")
STARTUP_SECONDS = 3  # time for a console to start before the program's start second
START_TIMEOUT = 30
RUN_TIMEOUT = 60  # a slow console may still be drawing the window's last rows
SCREEN_TIMEOUT = 10
IDLE_SAMPLE_SECONDS = 1.0
BUSY_CORES = 0.1


@dataclass
class Reading:
    """What the machine and the run's processes had done at one moment."""
    at: float
    writes: int
    program_cpu: float
    console_cpu: float
    x_cpu: float
    machine_cpu: float


@dataclass
class OpenRun:
    session: consoles.Session
    pid: int
    console_pid: int
    start_second: int
    x: object = None  # the X server of an X terminal


def read_now(run):
    return Reading(time.monotonic(), program.writes(run.pid), program.cpu_seconds(run.pid),
                   program.cpu_seconds(run.console_pid),
                   program.cpu_seconds(run.x.pid) if run.x else 0.0, program.machine_cpu_seconds())


def start_run(console, program_path, start_second, workdir, locale):
    """Starts the console with the program in it, to be started in
    `start_second`, and returns once the launcher in it is waiting for it."""
    env = dict(os.environ, LANG=locale, LC_ALL=locale)
    x = None
    if console.kind == "x":
        x, display = xserver.start_x_server()
        env["DISPLAY"] = display
    pidfile = os.path.join(workdir, "pid")
    argv = [sys.executable, LAUNCHER, pidfile, str(start_second), program_path]
    session = consoles.start(console, argv, workdir, env)
    try:
        pid = program.wait_for_pid(pidfile, START_TIMEOUT)
        run = OpenRun(session, pid, program.parent_pid(pid), start_second, x)
        if console.kind == "x":
            consoles.find_window(session, run.console_pid)
    except BaseException:
        consoles.close(session)
        if x:
            xserver.stop_x_server(x)
        raise
    return run


def wait_for_start_question(run, program_path):
    """Returns once the program has started and waits at the start question."""
    program.wait_until(lambda: program.is_program(run.pid, program_path),
                       START_TIMEOUT + max(0.0, run.start_second - time.time()),
                       "the program's start")
    program.wait_until(lambda: program.is_waiting_for_answer(run.pid), START_TIMEOUT,
                       "the start question")


def make_run(run):
    """Answers y, waits until the program waits at the go-again question,
    and returns the run's figures."""
    # The machine is busy when, with the program and its console idle at the
    # question, something else uses a tenth of a core.
    idle_start = program.machine_cpu_seconds()
    time.sleep(IDLE_SAMPLE_SECONDS)
    background = (program.machine_cpu_seconds() - idle_start) / IDLE_SAMPLE_SECONDS
    before = read_now(run)
    load = program.load_average()
    consoles.type_line(run.session, "y")
    program.wait_until(lambda: program.writes(run.pid) > before.writes, START_TIMEOUT,
                       "the run's start")
    program.wait_until(lambda: program.is_waiting_for_answer(run.pid), RUN_TIMEOUT,
                       "the go-again question")
    after = read_now(run)
    seconds = after.at - before.at
    program_cpu = after.program_cpu - before.program_cpu
    console_cpu = after.console_cpu - before.console_cpu
    x_cpu = after.x_cpu - before.x_cpu
    other_cpu = after.machine_cpu - before.machine_cpu - program_cpu - console_cpu - x_cpu
    rows = after.writes - before.writes - program.WRITES_AFTER_THE_ROWS
    return {"rows": rows, "seconds": round(seconds, 3), "rows_per_second": round(rows / seconds),
            "glyph": program.first_glyph(run.start_second), "load_average": load,
            "program_cpu": round(program_cpu, 2), "console_cpu": round(console_cpu, 2),
            "x_server_cpu": round(x_cpu, 2), "other_cpu": round(max(other_cpu, 0.0), 2),
            "background_cpu": round(background, 2), "busy": background > BUSY_CORES}


def report_on_screen(run):
    """The score the console shows in the report line, or None where the
    console's text cannot be read. Waits until the console has drawn it."""
    deadline = time.monotonic() + SCREEN_TIMEOUT
    while True:
        text = consoles.screen_text(run.session)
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
        raise SystemExit(f"{run.session.console.name}: the report shows \"You received {shown} "
                         f"Tolvanes!\" but the program wrote {rows} rows; the count is not "
                         "trustworthy here")
    return shown is not None


def end_run(run):
    """Answers n and waits for the program and its console to end."""
    try:
        consoles.type_line(run.session, "n")
        program.wait_until(lambda: not program.is_running(run.pid), START_TIMEOUT,
                           "the program's end")
    finally:
        consoles.close(run.session)
        if run.x:
            xserver.stop_x_server(run.x)


def measure(console, program_path, glyphs, workdir, locale):
    """One whole run in `console`, started in a second whose glyph is in
    `glyphs`: its figures, with "checked" true where the console's own report
    line agreed with the count."""
    start_second = program.next_second_with_glyph(glyphs, time.time() + STARTUP_SECONDS)
    run = start_run(console, program_path, start_second, workdir, locale)
    try:
        wait_for_start_question(run, program_path)
        figures = make_run(run)
        figures["checked"] = check_report(run, figures["rows"])
    finally:
        end_run(run)
    return figures
