#!/usr/bin/env python3
"""Runs the console survey as a person would, and interrupts it or breaks a
console under it:

- interrupted with SIGINT, SIGTERM or SIGHUP in the middle of a run, in tmux,
  an X terminal or foot, it must end within seconds with status 128 and the
  signal and one line on what it kept, leave no process of its own on the
  machine, and keep the runs it had completed in runs.jsonl; so must
  frame_cost.py and counter_turns.py;
- with an xterm that never starts, it must record each failed run with its
  reason, try once more, go on with tmux, and end with status 1, its table
  still written;
- with an xterm that opens a second window beside its own, as a question at a
  first start would, it must fail both attempts with a reason that names the
  window, and leave neither window behind.
- stopped in the middle of a sitting and continued with --resume, it must
  make the runs a whole sitting makes, in the same order, each with the next
  run's console begun beside it, and refuse to continue with another
  program;
- with --pin, the program of each run must have run on the last core alone
  and the console on the others, and the sitting and its table say so;
- with the program, its console, its X server or compositor, the frame
  counter, wtype or the latency probe's X connection struck in the middle of
  a run, it must keep the run as failed with the fault in words, make it
  again, and leave nothing running.

Every process the survey starts inherits the environment, so the test marks
its own and looks for the mark in every process afterwards. Skips (77) where
tmux, xterm, Xvfb or xdotool is missing, under an emulator, or for a program
built with AddressSanitizer.
"""

import filecmp
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SURVEY = os.path.join(HERE, "..", "bench", "consoles", "survey.py")
sys.path.insert(0, os.path.join(HERE, "..", "bench", "consoles"))
import consoles  # noqa: E402
import processes  # noqa: E402
import program as program_counters  # noqa: E402
import results  # noqa: E402
import survey_skip  # noqa: E402
import xserver  # noqa: E402

SKIP = 77
TEST_MARK = "TOLVANE_SURVEY_TEST"
ROWS_BEFORE_INTERRUPT = 1000
RUN_TIMEOUT = 120
END_TIMEOUT = 10  # "within a few seconds" of the signal
PYTHON = shutil.which("python3", path="/usr/bin") or sys.executable
DEV_PROGRAM = os.path.join(HERE, "..", "build", "dev", "tolvane")
CLOSE_X_CONNECTION = os.path.join(HERE, "close_x_connection.py")


def left_behind(mark):
    """Processes that carry the test's mark, with their command lines."""
    found = []
    for pid in processes.find_marked(mark, TEST_MARK):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                found.append(f"{pid}: " + f.read().replace(b"\0", b" ").decode("utf-8", "replace"))
        except OSError:
            continue  # it has ended meanwhile
    return found


def runs_of(runs_path):
    """The runs in a survey's runs.jsonl, none where there is none yet."""
    return results.read_runs(runs_path) if os.path.exists(runs_path) else []


def start_survey(args, out, mark, env=None):
    """Starts the survey as a shell starts a job: a process group of its own,
    whose members all get the Ctrl-C."""
    env = dict(env or os.environ, **{TEST_MARK: mark})
    return subprocess.Popen([PYTHON, SURVEY, "--out", out] + args, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            process_group=0)


def is_the_program(pid, program):
    """Whether `pid` is the program, or the copy of it that a console run as
    another user runs (run.staged)."""
    try:
        exe = os.path.realpath(f"/proc/{pid}/exe")
    except OSError:
        return False
    return exe == os.path.realpath(program) or (
        os.path.basename(exe) == os.path.basename(program) and os.path.basename(
            os.path.dirname(exe)) == "bin" and filecmp.cmp(exe, program, shallow=False))


def program_mid_run(mark, program):
    """The program's process, once it has written a good part of its rows."""
    for pid in processes.find_marked(mark, TEST_MARK):
        try:
            if (is_the_program(pid, program)
                    and program_counters.writes(pid) > ROWS_BEFORE_INTERRUPT):
                return pid
        except OSError:
            continue
    return None


def reach_run(survey, runs_path, completed_first, mark, program, name, failures):
    """Waits until `completed_first` runs are in runs.jsonl and the next one
    is in the middle of its rows; else kills the survey, records why, and
    returns False."""
    deadline = time.monotonic() + RUN_TIMEOUT * (completed_first + 1)
    while time.monotonic() < deadline and survey.poll() is None:
        # A failed attempt, tried once more, is no run made.
        done = (sum('"failed"' not in line for line in open(runs_path))
                if os.path.exists(runs_path) else 0)
        if done == completed_first and program_mid_run(mark, program):
            return True
        time.sleep(0.05)
    survey.kill()
    out_text, err_text = survey.communicate()
    failures.append(f"{name}: the survey never reached the run: {out_text}{err_text}")
    return False


def interrupt(program, consoles, completed_first, sig, status, failures, extra=()):
    """Starts a survey of `consoles`, with the arguments `extra`, waits until
    `completed_first` runs are in runs.jsonl and the next one is in the middle
    of its rows, sends `sig` to the survey's process group, and checks how it
    ends: it must say what runs.jsonl holds, an attempt that failed and was
    tried once more among them."""
    name = f"{signal.Signals(sig).name} during run {completed_first + 1} of {' '.join(consoles)}"
    mark = f"{os.getpid()}-{sig}"
    with tempfile.TemporaryDirectory() as out:
        runs_path = os.path.join(out, "runs.jsonl")
        survey = start_survey(["--program", program, "--runs", "2", "--only"] + consoles
                              + list(extra), out, mark)
        if not reach_run(survey, runs_path, completed_first, mark, program, name, failures):
            return
        running = left_behind(mark)
        os.killpg(survey.pid, sig)
        signalled = time.monotonic()
        try:
            out_text, err_text = survey.communicate(timeout=END_TIMEOUT)
        except subprocess.TimeoutExpired:
            survey.kill()
            out_text, err_text = survey.communicate()
            failures.append(f"{name}: still running {END_TIMEOUT} s after the signal")
        took = time.monotonic() - signalled
        left = left_behind(mark)
        kept = runs_of(runs_path)
        print(f"{name}: status {survey.returncode} after {took:.1f} s, {len(kept)} runs kept, "
              f"{len(running)} processes before the signal and {len(left)} after it; said: "
              f"{err_text.strip()!r}")
        if survey.returncode != status:
            failures.append(f"{name}: status {survey.returncode}, not {status}")
        if "Traceback" in err_text or len(err_text.strip().splitlines()) != 1:
            failures.append(f"{name}: it did not end with one line: {err_text!r}")
        elif kept_in_words(kept, runs_path) not in err_text:
            failures.append(f"{name}: its last line does not say what it kept: {err_text!r}")
        if len(running) < 3:
            failures.append(f"{name}: the test found only {running} of the survey's processes "
                            "before the signal")
        if left:
            failures.append(f"{name}: left behind: {left}")
        if sum("failed" not in r for r in kept) != completed_first:
            failures.append(f"{name}: runs.jsonl holds {kept}, not {completed_first} runs")


def tool_interrupted(program, failures):
    """The frame counter's and the probe's cost measures, and the counter's
    turns, given SIGTERM or SIGHUP in the middle of a run, end as the survey
    does: within seconds, with status 128 and the signal, one line that says
    where the runs so far are, and nothing left running."""
    for script, sig in (("frame_cost.py", signal.SIGTERM), ("counter_turns.py", signal.SIGHUP)):
        name = f"{signal.Signals(sig).name} to {script}"
        mark = f"{os.getpid()}-{script}"
        with tempfile.TemporaryDirectory() as out:
            tool = subprocess.Popen(
                [PYTHON, os.path.join(os.path.dirname(SURVEY), script), "--program", program,
                 "--out", out, "--only", "xterm", "--rounds", "1"],
                env=dict(os.environ, **{TEST_MARK: mark}), stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, text=True, process_group=0)
            deadline = time.monotonic() + RUN_TIMEOUT
            while (not program_mid_run(mark, program) and tool.poll() is None
                   and time.monotonic() < deadline):
                time.sleep(0.05)
            os.killpg(tool.pid, sig)
            try:
                _, err_text = tool.communicate(timeout=END_TIMEOUT)
            except subprocess.TimeoutExpired:
                tool.kill()
                _, err_text = tool.communicate()
            print(f"{name}: status {tool.returncode}, said {err_text.strip()!r}")
            checks = {
                f"status {128 + sig}": tool.returncode == 128 + sig,
                "one line on the runs so far": len(err_text.strip().splitlines()) == 1
                and f"interrupted by {signal.Signals(sig).name}; the runs so far are in "
                f"{out}" in err_text,
                "nothing left": not left_behind(mark),
            }
            failures += [f"{name}: not {what}: {err_text}"
                         for what, held in checks.items() if not held]


def kept_in_words(kept, runs_path):
    """What an interrupted survey says it kept of the runs `kept`."""
    failed = sum("failed" in r for r in kept)
    return (f"kept {len(kept)} " + ("run" if len(kept) == 1 else "runs") + " written so far"
            + (f" ({failed} failed)" if failed else "") + f" in {runs_path}")


def console_that_never_starts(program, failures):
    """An xterm that ends at once: its runs fail and are kept, tmux's go on.
    The timed runs alone: a failed Ctrl-C run is handled by the same steps."""
    mark = f"{os.getpid()}-broken"
    with tempfile.TemporaryDirectory() as out, tempfile.TemporaryDirectory() as bin_dir:
        broken = os.path.join(bin_dir, "xterm")
        with open(broken, "w") as f:
            f.write("#!/bin/sh\necho 'xterm: cannot start here' >&2\nexit 1\n")
        os.chmod(broken, 0o755)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        survey = start_survey(["--program", program, "--runs", "2", "--no-ctrl-c", "--only",
                               "tmux", "xterm"], out, mark, env)
        out_text, err_text = survey.communicate(timeout=RUN_TIMEOUT * 4)
        runs = runs_of(os.path.join(out, "runs.jsonl"))
        table = open(os.path.join(out, "results.md")).read()
        print(f"a broken xterm: status {survey.returncode}, runs "
              f"{[(r['console'], r.get('failed', r.get('rows'))) for r in runs]}")
        order = [(r["console"], "failed" in r) for r in runs]
        # Round 1: tmux, then xterm; round 2 is rotated: xterm first.
        expected = [("tmux", False), ("xterm", True), ("xterm", True), ("xterm", True),
                    ("xterm", True), ("tmux", False)]
        if order != expected:
            failures.append(f"a broken xterm: the runs went {order}, not {expected}")
        reasons = {r["failed"] for r in runs if "failed" in r}
        if reasons != {"xterm ended with status 1: xterm: cannot start here"}:
            failures.append(f"a broken xterm: the failures say {reasons}")
        if survey.returncode != 1 or "no run succeeded in: xterm" not in err_text:
            failures.append(f"a broken xterm: status {survey.returncode}, said {err_text!r}")
        # The medians' table first, with no place for xterm, then the one with
        # all the figures.
        rows = [line.split(" | ") for line in table.splitlines()
                if line.startswith(("| \u2014 | xterm |", "| xterm |"))]
        if len(rows) != 2 or rows[0][3] != "no run succeeded" or rows[1][4:6] != ["0", "4"]:
            failures.append(f"a broken xterm: the tables do not show no run succeeded, 0 runs "
                            f"and 4 failed:\n{table}")
        if left_behind(mark):
            failures.append(f"a broken xterm: left behind: {left_behind(mark)}")
        print(out_text)


def console_with_two_windows(program, failures):
    """An xterm that opens a second window beside its own, as a question at
    a first start would: both its runs fail with the reason, and neither
    window is left."""
    mark = f"{os.getpid()}-two-windows"
    with tempfile.TemporaryDirectory() as out, tempfile.TemporaryDirectory() as bin_dir:
        doubled = os.path.join(bin_dir, "xterm")
        with open(doubled, "w") as f:
            real = shutil.which("xterm")
            f.write(f"#!/bin/sh\n{real} -title 'First start' -e sleep 600 &\n"
                    f'exec {real} "$@"\n')
        os.chmod(doubled, 0o755)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        survey = start_survey(["--program", program, "--runs", "1", "--no-ctrl-c", "--only",
                               "xterm"], out, mark, env)
        out_text, err_text = survey.communicate(timeout=RUN_TIMEOUT * 2)
        runs = runs_of(os.path.join(out, "runs.jsonl"))
        reasons = [r.get("failed", "") for r in runs]
        print(f"an xterm with two windows: status {survey.returncode}, runs {reasons}")
        if len(runs) != 2 or not all(
                r.startswith('xterm opened 2 windows: ') and '"First start"' in r
                for r in reasons):
            failures.append(f"two windows: the runs say {reasons}, not two failures that "
                            "name the second window")
        if survey.returncode != 1:
            failures.append(f"two windows: status {survey.returncode}, said {err_text!r}")
        if left_behind(mark):
            failures.append(f"two windows: left behind: {left_behind(mark)}")
        print(out_text)


def top_windows(display):
    """The visible windows at the top of the X display `display`."""
    def search(depth):
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--maxdepth", depth,
                               "--name", ""], env=dict(os.environ, DISPLAY=display),
                              capture_output=True, text=True, check=False).stdout.split()

    root = search("0")
    return [w for w in search("1") if w not in root]


def on_own_display(program, failures):
    """A person's own display, here an X server that the test starts and
    hands over: the survey must say so, run xterm there, record it, and leave
    the server running with no window of its own on it; a display that no
    server answers at must stop it before any run with one line and status 2."""
    mark = f"{os.getpid()}-own-display"
    with tempfile.TemporaryDirectory() as out, tempfile.TemporaryDirectory() as xdir:
        x, display = xserver.start_x_server(dict(os.environ), os.path.join(xdir, "xvfb.log"))
        try:
            survey = start_survey(["--program", program, "--runs", "1", "--no-ctrl-c", "--only",
                                   "xterm", "--display", display], out, mark)
            out_text, err_text = survey.communicate(timeout=RUN_TIMEOUT * 2)
            runs = runs_of(os.path.join(out, "runs.jsonl"))
            shown_on = [r.get("display_server") for r in runs]
            print(f"on the display {display}: status {survey.returncode}, runs on {shown_on}")
            if survey.returncode != 0 or any("failed" in r for r in runs):
                failures.append(f"own display: status {survey.returncode}, runs {runs}, said "
                                f"{err_text!r}")
            if shown_on != [f"the person's own X display {display}"]:
                failures.append(f"own display: the runs record {shown_on}")
            if f"on your own display {display}" not in out_text:
                failures.append(f"own display: the survey did not say so first: {out_text!r}")
            if x.poll() is not None or top_windows(display):
                failures.append(f"own display: the server ended ({x.poll()}) or windows are "
                                f"left on it: {top_windows(display)}")
            if left_behind(mark):
                failures.append(f"own display: left behind: {left_behind(mark)}")
        finally:
            xserver.stop_x_server(x)
        nowhere = f":{int(display[1:]) + 500}"
        survey = start_survey(["--program", program, "--only", "xterm", "--display", nowhere],
                              out, mark)
        out_text, err_text = survey.communicate(timeout=RUN_TIMEOUT)
        print(f"on the display {nowhere}, where no server is: status {survey.returncode}, said "
              f"{err_text.strip()!r}")
        if (survey.returncode != 2 or len(err_text.strip().splitlines()) != 1
                or f"no X display answers at {nowhere}" not in err_text or out_text):
            failures.append(f"no display: status {survey.returncode}, said {out_text!r} "
                            f"{err_text!r}")


def x_server_far_up(log_path):
    """An Xvfb on a display number of this test's own, far above those that
    servers started with -displayfd take, the lowest free ones, so that none
    of theirs takes it up once it has gone: returns (process, ":N")."""
    first = 1000 + os.getpid() % 50000
    for number in range(first, first + 10):
        with open(log_path, "wb") as log:
            x = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", xserver.SCREEN,
                                  "-nolisten", "tcp", "-noreset"], stdout=subprocess.DEVNULL,
                                 stderr=log, start_new_session=True)
        try:
            xserver.wait_for_connection(number, time.monotonic() + xserver.START_TIMEOUT)
        except RuntimeError:
            xserver.stop_x_server(x)
            continue
        # A server that finds its display taken ends at once; the connection
        # may then have been to the other one.
        time.sleep(0.5)
        if x.poll() is None:
            return x, f":{number}"
    raise RuntimeError(f"no free X display from :{first} to :{first + 9}")


def display_gone(program, failures):
    """A person's own display that goes away in the middle of an xterm run:
    that run and every later one on it fail with the reason, tmux's go on,
    and the survey ends with status 1, leaving nothing running."""
    mark = f"{os.getpid()}-display-gone"
    with tempfile.TemporaryDirectory() as out, tempfile.TemporaryDirectory() as xdir:
        x, display = x_server_far_up(os.path.join(xdir, "xvfb.log"))
        try:
            survey = start_survey(["--program", program, "--runs", "2", "--no-ctrl-c", "--only",
                                   "xterm", "tmux", "--display", display], out, mark)
            deadline = time.monotonic() + RUN_TIMEOUT * 2
            while time.monotonic() < deadline and not (
                    (pid := program_mid_run(mark, program)) and helper(mark, "xterm")):
                time.sleep(0.05)
            if not pid:
                survey.kill()
        finally:
            xserver.stop_x_server(x)
        out_text, err_text = survey.communicate(timeout=RUN_TIMEOUT * 4)
        runs_path = os.path.join(out, "runs.jsonl")
        runs = runs_of(runs_path)
        made = [(r["console"], r.get("failed", "made")) for r in runs]
        print(f"the display {display} gone in an xterm run: status {survey.returncode}, "
              f"runs {made}")
        gone = f"no X display answers at {display}"
        checks = {
            "every xterm run failed for it": all(
                console != "xterm" or said.startswith(gone) for console, said in made),
            "an xterm run kept": any(console == "xterm" for console, _ in made),
            "both tmux runs made": made.count(("tmux", "made")) == 2,
            "status 1": survey.returncode == 1,
            "nothing left": not left_behind(mark),
        }
        failures += [f"display gone: not {what}: {out_text}{err_text}"
                     for what, held in checks.items() if not held]


# The order of a whole sitting of script and tmux (the survey's own order) at
# two rounds: a timed and a Ctrl-C run of each console a round, the consoles
# rotated in the second.
WHOLE_SITTING = [(1, "script (pty)", "timed"), (1, "script (pty)", "ctrl-c"),
                 (1, "tmux", "timed"), (1, "tmux", "ctrl-c"), (2, "tmux", "timed"),
                 (2, "tmux", "ctrl-c"), (2, "script (pty)", "timed"),
                 (2, "script (pty)", "ctrl-c")]


def resumed_sitting(program, failures):
    """A sitting stopped by SIGINT in its fourth run, then continued with
    --resume, must make the runs of a whole sitting in its order, each with
    its machine and start; continued with another program it must be
    refused with one line and status 2."""
    mark = f"{os.getpid()}-resume"
    with tempfile.TemporaryDirectory() as out, tempfile.TemporaryDirectory() as other:
        runs_path = os.path.join(out, "runs.jsonl")
        survey = start_survey(["--program", program, "--runs", "2", "--only", "tmux", "script"],
                              out, mark)
        if not reach_run(survey, runs_path, 3, mark, program, "resume", failures):
            return
        os.killpg(survey.pid, signal.SIGINT)
        survey.communicate(timeout=END_TIMEOUT)
        changed = os.path.join(other, "tolvane")
        shutil.copy(program, changed)
        with open(changed, "ab") as f:
            f.write(b"\0")
        refused = start_survey(["--resume", "--program", changed], out, mark)
        out_text, err_text = refused.communicate(timeout=RUN_TIMEOUT)
        print(f"continued with another program: status {refused.returncode}, said "
              f"{err_text.strip()!r}")
        if (refused.returncode != 2 or len(err_text.strip().splitlines()) != 1
                or "it ran another program" not in err_text):
            failures.append(f"resume: another program: status {refused.returncode}, said "
                            f"{out_text!r} {err_text!r}")
        resumed = start_survey(["--resume"], out, mark)
        out_text, err_text = resumed.communicate(timeout=RUN_TIMEOUT * 6)
        runs = runs_of(runs_path)
        order = [(r["round"], r["console"], r.get("kind", "timed")) for r in runs]
        print(f"stopped in run 4 and continued: status {resumed.returncode}, runs {order}")
        if resumed.returncode != 0 or "continuing the sitting" not in out_text:
            failures.append(f"resume: status {resumed.returncode}, said {out_text!r} "
                            f"{err_text!r}")
        if order != WHOLE_SITTING or any("failed" in r for r in runs):
            failures.append(f"resume: the runs went {order}, not {WHOLE_SITTING}")
        # Each run's console started while the run before it waited at its question.
        beside = [r.get("beside") for r in runs]
        following = [name for _, name, _ in WHOLE_SITTING[1:]] + [None]
        if beside != following:
            failures.append(f"resume: the consoles waiting beside the runs were {beside}, not "
                            f"the next runs' {following}")
        if any(set(r.get("machine", {})) != {"cpu", "cores", "kernel", "machine"}
               or "started" not in r for r in runs):
            failures.append(f"resume: a run does not record its machine and start: {runs}")
        if not os.path.exists(os.path.join(out, "results.md")):
            failures.append("resume: no results.md after the sitting was continued")
        if left_behind(mark):
            failures.append(f"resume: left behind: {left_behind(mark)}")


def core_set(listed):
    """The cores of a list as the kernel writes it: "0-2,5"."""
    cores = set()
    for span in listed.split(","):
        low, _, high = span.partition("-")
        cores.update(range(int(low), int(high or low) + 1))
    return cores


def pinned_sitting(program, failures):
    """With --pin, every run's program on the last core the survey may use,
    alone, its console on the others, in a timed and a Ctrl-C run."""
    cores = sorted(os.sched_getaffinity(0))
    if len(cores) < 2:
        print("pin: skipped: the test may use one core only")
        return
    mark = f"{os.getpid()}-pin"
    with tempfile.TemporaryDirectory() as out:
        survey = start_survey(["--program", program, "--runs", "1", "--pin", "--only", "tmux",
                               "xterm"], out, mark)
        out_text, err_text = survey.communicate(timeout=RUN_TIMEOUT * 4)
        # A failed attempt, tried once more, ran no program to place.
        runs = [run for run in runs_of(os.path.join(out, "runs.jsonl"))
                if "failed" not in run]
        placed = [(r["console"], r.get("kind", "timed"), r.get("program_cores"),
                   r.get("console_cores")) for r in runs]
        print(f"pinned: status {survey.returncode}, runs {placed}")
        if survey.returncode != 0 or len(runs) != 4:
            failures.append(f"pin: status {survey.returncode}, {len(runs)} runs, said "
                            f"{out_text!r} {err_text!r}")
        for name, kind, program_cores, console_cores in placed:
            if (program_cores is None or core_set(program_cores) != {cores[-1]}
                    or core_set(console_cores or "") != set(cores[:-1])):
                failures.append(f"pin: {name}'s {kind} run had the program on "
                                f"{program_cores} and the console on {console_cores}, not "
                                f"{cores[-1]} and the cores before it")
        with open(os.path.join(out, "sitting.json")) as f:
            kept = json.load(f)
        with open(os.path.join(out, "results.md")) as f:
            table = f.read()
        if kept.get("pin") is not True or "alone on a core of its own" not in table:
            failures.append(f"pin: the sitting keeps pin {kept.get('pin')!r}, and its table "
                            "does not say the program was pinned")
        if left_behind(mark):
            failures.append(f"pin: left behind: {left_behind(mark)}")


def wayland_user():
    """The survey's argument that names the user for sway, where the tests
    run as root."""
    return (["--wayland-user", os.environ[survey_skip.WAYLAND_USER]] if os.geteuid() == 0
            else [])


def command_line(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return f.read().split(b"\0")


def helper(mark, name, words=()):
    """A process of the survey's whose executable is `name`, with each of
    `words` in its command line, as a word or a file's name; else None."""
    for pid in processes.find_marked(mark, TEST_MARK):
        try:
            exe = os.path.basename(os.path.realpath(f"/proc/{pid}/exe"))
            line = command_line(pid)
        except OSError:
            continue  # it has ended meanwhile
        if exe == name and all(any(part == word.encode() or part.endswith(b"/" + word.encode())
                                   for part in line) for word in words):
            return pid
    return None


# What each fault strikes, and when: (how it is found, seconds after it is
# found). The probes are struck while they wait on the display, the rest in
# the middle of the program's rows. The X probe may end within two seconds,
# and a loaded machine may find it late: it is struck when found. wtype types
# for four seconds and more.
TARGETS = {
    "program": (lambda mark, program: program_mid_run(mark, program), 0),
    "console": (lambda mark, program: (pid := program_mid_run(mark, program))
                and program_counters.parent_pid(pid), 0),
    "Xvfb": (lambda mark, program: program_mid_run(mark, program) and helper(mark, "Xvfb"), 0),
    "sway": (lambda mark, program: program_mid_run(mark, program) and helper(mark, "sway"), 0),
    "frame counter": (lambda mark, program: program_mid_run(mark, program)
                      and helper(mark, "tolvane-frame-counter"), 0),
    "probe": (lambda mark, program: helper(mark, os.path.basename(os.path.realpath(PYTHON)),
                                           ["latency.py", "keys"]), 0),
    "wtype": (lambda mark, program: helper(mark, "wtype", ["-k", "u"]), 1.0),
}


def fault_mid_run(program, failures, faults):
    """Each of `faults`, (signal or "close", console, whom, reason), struck
    as TARGETS says at the program, its console or a helper of the run
    (whom): the run is kept as failed with a reason that begins with
    `reason`, well within the run's timeout, and tried once more, and nothing
    is left running. "close" closes the X connection of whom."""
    for act, console, whom, said in faults:
        name = f"{whom} {act if act == 'close' else signal.Signals(act).name} in {console}"
        mark = f"{os.getpid()}-{whom}-{act}".replace(" ", "-")
        find, wait = TARGETS[whom]
        with tempfile.TemporaryDirectory() as out:
            runs_path = os.path.join(out, "runs.jsonl")
            survey = start_survey(["--program", program, "--runs", "1", "--no-ctrl-c",
                                   "--only", console]
                                  + (wayland_user() if console == "foot" else []), out, mark)
            deadline = time.monotonic() + RUN_TIMEOUT
            while not (pid := find(mark, program)) and time.monotonic() < deadline:
                time.sleep(0.05)
            if not pid:
                survey.kill()
                failures.append(f"{name}: never found {whom} at the point of the fault")
                continue
            time.sleep(wait)
            if act == "close":
                subprocess.run([PYTHON, CLOSE_X_CONNECTION, str(pid)], check=True)
            else:
                os.kill(pid, act)
            signalled = time.monotonic()
            while not os.path.exists(runs_path) and time.monotonic() < signalled + RUN_TIMEOUT:
                time.sleep(0.05)
            noticed = time.monotonic() - signalled
            out_text, err_text = survey.communicate(timeout=RUN_TIMEOUT * 2)
            runs = runs_of(runs_path)
            print(f"{name}: the failed run kept {noticed:.1f} s after the fault, status "
                  f"{survey.returncode}, runs {[r.get('failed', r.get('rows')) for r in runs]}")
            checks = {
                "the run kept as failed, with the fault in words, then made again":
                    len(runs) == 2 and runs[0].get("failed", "").startswith(said)
                    and "failed" not in runs[1],
                "well within the run's timeout": noticed < RUN_TIMEOUT / 4,
                "status 0": survey.returncode == 0,
                "nothing left": not left_behind(mark),
            }
            failures += [f"{name}: not {what}: {out_text}{err_text}"
                         for what, held in checks.items() if not held]


STOPPED = "was stopped (SIGSTOP, or a debugger) before the go-again question"


def refused(program, arguments, said, failures):
    """The survey given `arguments` wrongly must stop before any run, with
    one line that holds `said` and status 2, and write nothing."""
    with tempfile.TemporaryDirectory() as out:
        survey = start_survey(["--program", program] + arguments, out, f"{os.getpid()}-wrong")
        _, err_text = survey.communicate(timeout=RUN_TIMEOUT)
        if (survey.returncode != 2 or err_text.strip().count("\n") or said not in err_text
                or os.listdir(out)):
            failures.append(f"{' '.join(arguments)}: status {survey.returncode}, said "
                            f"{err_text!r}, left {os.listdir(out)}")


def fill(folder):
    """Fills the filesystem of `folder` with a file of its own; returns it."""
    path = os.path.join(folder, "filler")
    with open(path, "wb", buffering=0) as f:
        for size in (65536, 1):
            try:
                while f.write(b"\0" * size):
                    pass
            except OSError:
                continue
    return path


def disk_full(program, failures):
    """The output folder's filesystem, a small tmpfs, filled in the middle
    of the first run: the survey must stop with one line that says the disk
    is full and where, status 1, no part of a run written and nothing left
    running; with room again, --resume must complete the sitting, each run
    once. (runs_file_test.py cuts a run short in the middle of its line.)"""
    mark = f"{os.getpid()}-disk-full"
    with tempfile.TemporaryDirectory() as out:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tolvane-test", out],
                       check=True)
        try:
            runs_path = os.path.join(out, "runs.jsonl")
            survey = start_survey(["--program", program, "--runs", "2", "--only", "tmux"], out,
                                  mark)
            if not reach_run(survey, runs_path, 0, mark, program, "disk full", failures):
                return
            filler = fill(out)
            _, err_text = survey.communicate(timeout=RUN_TIMEOUT * 2)
            written = os.path.exists(runs_path) and os.path.getsize(runs_path)
            print(f"disk full in run 1: status {survey.returncode}, {written or 0} bytes of runs "
                  f"kept, said {err_text.strip()!r}")
            checks = {
                "status 1": survey.returncode == 1,
                "one line that says so": len(err_text.strip().splitlines()) == 1
                and f"the disk is full: could not write {runs_path}; kept 0 runs" in err_text,
                "no part of a run written": not written,
                "nothing left": not left_behind(mark),
            }
            os.remove(filler)
            resumed = start_survey(["--resume"], out, mark)
            out_text, err_text = resumed.communicate(timeout=RUN_TIMEOUT * 4)
            runs = [(r["round"], r.get("kind", "timed"), "failed" in r)
                    for r in runs_of(runs_path)]
            print(f"resumed with room: status {resumed.returncode}, runs {runs}")
            checks["the sitting completed, each run once"] = (
                resumed.returncode == 0
                and sorted(runs) == [(1, "ctrl-c", False), (1, "timed", False),
                                     (2, "ctrl-c", False), (2, "timed", False)])
            failures += [f"disk full: not {what}: {out_text}{err_text}"
                         for what, held in checks.items() if not held]
            for script, runs_file in (("frame_cost.py", "frame-cost.jsonl"),
                                      ("counter_turns.py", "counter-turns.jsonl")):
                tool_on_full_disk(program, script, out, runs_file, failures)
        finally:
            subprocess.run(["umount", "--lazy", out], check=False)


def tool_on_full_disk(program, script, out, runs_file, failures):
    """A cost tool whose output folder's disk is filled in the middle of its
    first run: one line that names its runs' file, status 1, whole lines
    only, nothing left running."""
    mark = f"{os.getpid()}-disk-full-{script}"
    folder = os.path.join(out, script)
    os.mkdir(folder)
    tool = subprocess.Popen(
        [PYTHON, os.path.join(os.path.dirname(SURVEY), script), "--program", program, "--out",
         folder, "--only", "xterm", "--rounds", "2"], env=dict(os.environ, **{TEST_MARK: mark}),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, process_group=0)
    deadline = time.monotonic() + RUN_TIMEOUT
    while not program_mid_run(mark, program) and tool.poll() is None and (
            time.monotonic() < deadline):
        time.sleep(0.05)
    filler = fill(out)
    _, err_text = tool.communicate(timeout=RUN_TIMEOUT * 2)
    runs_path = os.path.join(folder, runs_file)
    with open(runs_path, "rb") if os.path.exists(runs_path) else open(os.devnull, "rb") as f:
        written = f.read()
    os.remove(filler)
    print(f"disk full in {script}: status {tool.returncode}, said {err_text.strip()!r}")
    checks = {"status 1": tool.returncode == 1,
              "one line that names the file": len(err_text.strip().splitlines()) == 1
              and f"the disk is full: could not write {runs_path}" in err_text,
              "whole lines only": not written or written.endswith(b"\n"),
              "nothing left": not left_behind(mark)}
    failures += [f"disk full in {script}: not {what}: {err_text}"
                 for what, held in checks.items() if not held]


def private_folders(program, failures):
    """Run as root, from a private folder (mode 0700) that holds the program
    and the output, as one made by mktemp -d: foot, run as the Wayland user,
    must still run. With the temporary folder where each run's files go
    private, the survey must stop before any run with one line that names
    the folder and the user, and status 2."""
    user = os.environ[survey_skip.WAYLAND_USER]
    with tempfile.TemporaryDirectory() as private:
        os.chmod(private, 0o700)
        copy = shutil.copy2(program, private)
        out = os.path.join(private, "out")
        mark = f"{os.getpid()}-private"
        survey = subprocess.Popen(
            [PYTHON, SURVEY, "--out", out, "--program", copy, "--runs", "1", "--no-ctrl-c",
             "--only", "foot"] + wayland_user(), env=dict(os.environ, **{TEST_MARK: mark}),
            cwd=private, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        out_text, err_text = survey.communicate(timeout=RUN_TIMEOUT * 2)
        print(f"from a private folder: status {survey.returncode}")
        if survey.returncode != 0 or left_behind(mark):
            failures.append(f"private folder: status {survey.returncode}, left "
                            f"{left_behind(mark)}: {out_text}{err_text}")
        survey = subprocess.Popen(
            [PYTHON, SURVEY, "--out", out, "--program", copy, "--only", "foot"] + wayland_user(),
            env=dict(os.environ, TMPDIR=private), stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)
        out_text, err_text = survey.communicate(timeout=RUN_TIMEOUT)
        said = f"{user} cannot enter {private}"
        print(f"with TMPDIR private: status {survey.returncode}, said {err_text.strip()!r}")
        if (survey.returncode != 2 or len(err_text.strip().splitlines()) != 1
                or said not in err_text):
            failures.append(f"private TMPDIR: status {survey.returncode}, said {err_text!r}")


def given_terminal(program, failures):
    """xterm given by its command, from a folder where nothing is installed,
    as a developer gives a build of theirs, with {} where the program goes:
    its timed run and its Ctrl-C run must hold what a known terminal's do,
    with the engine "given", the command, and the executable with its
    SHA-256. Then --terminal given wrongly: one line and status 2, before any
    run."""
    with tempfile.TemporaryDirectory() as out, tempfile.TemporaryDirectory() as bin_dir:
        mine = os.path.join(bin_dir, "myterm")
        shutil.copy(shutil.which("xterm"), mine)
        with open(mine, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        survey = start_survey(["--program", program, "--runs", "1", "--only", "mine",
                               "--terminal", f"mine={mine} -geometry 80x25 -e {{}}"], out,
                              f"{os.getpid()}-given")
        out_text, err_text = survey.communicate(timeout=RUN_TIMEOUT * 2)
        runs = runs_of(os.path.join(out, "runs.jsonl"))
        print(f"a given terminal: status {survey.returncode}, {len(runs)} runs")
        timed = [r for r in runs if r.get("kind") != "ctrl-c" and "failed" not in r]
        stopped = [r for r in runs if r.get("kind") == "ctrl-c" and "failed" not in r]
        checks = {
            "status 0": survey.returncode == 0,
            "a timed run and a Ctrl-C run": len(timed) == 1 and len(stopped) == 1,
            "what the runs record of the build": all(
                r["engine"] == "given" and r["executable"] == mine
                and r["executable_sha256"] == digest and r["command"].startswith(mine)
                and r["version"].startswith("XTerm") for r in runs),
            "rows, frames and the echo at both questions": timed and timed[0]["rows"] > 0
            and timed[0].get("frames", 0) > 0
            and all(f"latency_{q}" in timed[0] for q in ("start", "again")),
            "Ctrl-C to the end and to the last drawing": stopped and stopped[0]["ended"]
            and stopped[0].get("to_last_drawing_ms") is not None,
        }
        failures += [f"a given terminal: not {name}: {out_text}{err_text}"
                     for name, held in checks.items() if not held]
    for argument, said in (("mine", "no '=' between the name and the command"),
                           ("mine=", "no command after the '='"),
                           ("=xterm -e {}", "no name before the '='"),
                           ("xterm=xterm -e {}", "the name xterm is taken"),
                           ("mine=/no/such/term -e {}", "no executable /no/such/term is found")):
        refused(program, ["--terminal", argument], said, failures)


def compared(program, failures):
    """Two consoles compared --until their intervals are within 5 %, at most
    two paired rounds, the order turned in the second, its first run begun
    beside the first round's last: a progress line after each round, the
    axes still open at the end, one line an axis, the summary exported as
    Markdown and CSV, and with fewer than six pairs no interval. Stopped by
    --max-minutes after a round, the next round's run begun beside it is
    ended unmade. Then --compare and --until given wrongly: one line and
    status 2, before any run."""
    with tempfile.TemporaryDirectory() as out:
        table, sheet = os.path.join(out, "summary.md"), os.path.join(out, "summary.csv")
        survey = start_survey(["--program", program, "--compare", "tmux", "script", "--until",
                               "5", "--max-rounds", "2", "--no-ctrl-c", "--export-markdown",
                               table, "--export-csv", sheet], out, f"{os.getpid()}-compare")
        out_text, err_text = survey.communicate(timeout=RUN_TIMEOUT * 2)
        runs = runs_of(os.path.join(out, "runs.jsonl"))
        axes = [line for line in out_text.splitlines()
                if line.startswith("  script (pty) against tmux, ")]
        print(f"a comparison: status {survey.returncode}, {len(runs)} runs, {len(axes)} axes")
        checks = {
            "status 0": survey.returncode == 0,
            "the order turned in the second round": [(r["round"], r["console"]) for r in runs]
            == [(1, "tmux"), (1, "script (pty)"), (2, "script (pty)"), (2, "tmux")],
            "the second round begun beside the first": runs[1].get("beside") == "script (pty)",
            "one line for each of seven axes": len(axes) == 7,
            "a progress line after each round": "\nround 1: rows per second 1 pair; " in out_text
            and "\nround 2: rows per second 2 pairs; " in out_text,
            "the axes still open": "\nunresolved after 2 rounds: script (pty): rows per second\n"
            in out_text,
            "no interval from two pairs": "rows per second" in axes[0]
            and axes[0].endswith("(2 pairs): fewer than 6 pairs: no interval at 95 %"),
            "the exports": os.path.exists(table) and os.path.exists(sheet)
            and "| script (pty) | tmux | rows per second | 2 |" in open(table).read(),
        }
        failures += [f"a comparison: not {name}: {out_text}{err_text}"
                     for name, held in checks.items() if not held]
    stopped_early(program, failures)
    for arguments, said in ((["tmux"], "name two consoles or more"),
                            (["tmux", "nosuch"], "no such console"),
                            (["tmux", "yakuake"], "it cannot run here"),
                            (["tmux", "script", "--until", "0"], "a positive percentage")):
        refused(program, ["--compare"] + arguments, said, failures)
    refused(program, ["--until", "5"], "it goes with --compare", failures)
    for arguments, said in (
            (["--fail-if-worse", "3"], "--fail-if-worse: it goes with --compare"),
            (["--compare", "tmux", "script", "--fail-if-worse", "0"], "a positive percentage"),
            (["--compare", "tmux", "script", "--fail-if-worse", "-2"], "a positive percentage"),
            (["--compare", "tmux", "script", "--fail-if-worse", "three"],
             "a positive percentage"),
            (["--compare", "tmux", "script", "--fail-if-worse", "3", "--check", "rows", "nosuch"],
             "no axis nosuch; the axes: rows, frames, freeze, echo-start, echo-again, "
             "ctrl-c-end, ctrl-c-drawing"),
            (["--compare", "tmux", "script", "--check", "rows"], "it goes with --fail-if-worse"),
            (["--compare", "tmux", "script", "--export-json", "/no/such/folder/summary.json"],
             "there is no folder /no/such/folder"),
            (["--export-json", "summary.json"], "--export-json summary.json: it goes with "
                                                "--compare")):
        refused(program, arguments, said, failures)


def stopped_early(program, failures):
    mark = f"{os.getpid()}-compare-stopped"
    with tempfile.TemporaryDirectory() as out:
        survey = start_survey(["--program", program, "--compare", "tmux", "script", "--until",
                               "5", "--max-rounds", "3", "--max-minutes", "0.001",
                               "--no-ctrl-c"], out, mark)
        out_text, err_text = survey.communicate(timeout=RUN_TIMEOUT * 2)
        runs = runs_of(os.path.join(out, "runs.jsonl"))
        with open(os.path.join(out, "results.md"), encoding="utf-8") as table:
            described = table.readline()
        left = left_behind(mark)
        print(f"a comparison stopped by the time: status {survey.returncode}, {len(runs)} runs")
        checks = {
            "status 0": survey.returncode == 0,
            "one round made": [r["round"] for r in runs] == [1, 1],
            "the time named": "\nunresolved after 1 rounds and 0.001 minutes: " in out_text,
            "the rounds made in its table": ", runs per console: 1, " in described,
            "nothing left": not left,
        }
        failures += [f"a comparison stopped by the time: not {name}: {left} {out_text}{err_text}"
                     for name, held in checks.items() if not held]


SIDE_BY_SIDE = ["--compare", "tmux", "script", "--parallel", "2", "--share-cores", "1",
                "--no-ctrl-c", "--probe-rounds", "0"]


def tmux_mid_run(mark, program):
    """The tmux server whose program is in the middle of its rows, or None."""
    deadline = time.monotonic() + RUN_TIMEOUT
    while time.monotonic() < deadline:
        for pid in processes.find_marked(mark, TEST_MARK):
            try:
                if (is_the_program(pid, program)
                        and program_counters.writes(pid) > ROWS_BEFORE_INTERRUPT
                        and command_line(program_counters.parent_pid(pid))[:1] == [b"tmux"]):
                    return program_counters.parent_pid(pid)
            except OSError:
                continue
        time.sleep(0.05)
    return None


def side_by_side(program, failures):
    """Runs side by side, in consoles without a window so that two cores
    hold them: a round made alone and a batch of two, each run of the batch
    recording its batch, pair, partner and cores, with the fairness check
    after the comparison; the tmux server of a batch's run killed in the
    middle of its rows, the run kept as failed and the batch made again
    whole; SIGINT in the middle of a batch, which keeps whole batches only
    and leaves nothing, and --resume, which completes the sitting. Then
    --parallel given wrongly: one line and status 2, before any run."""
    mark = f"{os.getpid()}-side-by-side"
    with tempfile.TemporaryDirectory() as out:
        runs_path = os.path.join(out, "runs.jsonl")
        survey = start_survey(["--program", program, "--runs", "3", "--alone-rounds", "1"]
                              + SIDE_BY_SIDE, out, mark)
        if not reach_run(survey, runs_path, 2, mark, program, "side by side", failures):
            return
        server = tmux_mid_run(mark, program)
        if server:
            os.kill(server, signal.SIGKILL)
        # Once the batch made again is in the middle of its rows, SIGINT.
        deadline = time.monotonic() + RUN_TIMEOUT
        while time.monotonic() < deadline and not (
                len(runs_of(runs_path)) == 4 and program_mid_run(mark, program)):
            time.sleep(0.05)
        os.killpg(survey.pid, signal.SIGINT)
        out_text, err_text = survey.communicate(timeout=RUN_TIMEOUT)
        stopped, kept, left = survey.returncode, runs_of(runs_path), left_behind(mark)
        resumed = start_survey(["--resume"], out, mark)
        out_text, err_text = (part + more for part, more in zip(
            (out_text, err_text), resumed.communicate(timeout=RUN_TIMEOUT * 2)))
        runs = runs_of(runs_path)
        batch_runs = [r for r in runs if not r["alone"]]
        print(f"side by side: {len(kept)} runs kept at SIGINT (status {stopped}), then "
              f"--resume: status {resumed.returncode}, {len(runs)} runs")
        checks = {
            "the tmux server found and killed": server is not None,
            "SIGINT ended it, keeping the whole batches": stopped == 130 and [
                (r["round"], r["batch"], r["alone"]) for r in kept] == [
                (1, 1, True), (1, 1, True), (2, 2, False), (2, 2, False)],
            "the killed run kept as failed, its partner kept": len(kept) == 4 and sorted(
                ("failed" in r, r["console"]) for r in kept[2:]) == [
                (False, "script (pty)"), (True, "tmux")],
            "nothing left at SIGINT": not left,
            "--resume made the batch again, then the last": resumed.returncode == 0 and [
                (r["round"], r["batch"], r["attempt"]) for r in runs[4:]] == [
                (2, 3, 2), (2, 3, 2), (3, 4, 1), (3, 4, 1)],
            "each run of a batch records its pair, partner and cores": all(
                r["pair"] == 0 and r["parallel"] == 2 and r["versus"] == "script (pty)"
                and len(r["partners"]) == 1 and r["cores"] and r["partners"][0]["cores"]
                and r["partners"][0]["cores"] != r["cores"] for r in batch_runs),
            "the program held to its run's cores": all(
                core_set(r["program_cores"]) <= core_set(r["cores"]) for r in batch_runs
                if "failed" not in r),
            "the fairness check": "\nThe fairness check: the pairs of 2 runs side by side "
            "against the pairs made alone" in out_text,
            "nothing left": not left_behind(mark),
        }
        failures += [f"side by side: not {name}: {runs} {out_text}{err_text}"
                     for name, held in checks.items() if not held]
    for arguments, said in ((["--parallel", "2"], "it goes with --compare"),
                            (["--compare", "tmux", "script", "--parallel", "3"],
                             "N must be an even number"),
                            (["--compare", "tmux", "script", "--parallel", "0"],
                             "N must be an even number"),
                            (["--compare", "tmux", "script", "--parallel", "4096"],
                             "and a run needs 1 of its own"),
                            (["--compare", "tmux", "script", "--duet", "--pin"], "--pin"),
                            (["--compare", "tmux", "script", "--alone-rounds", "2"],
                             "it goes with --parallel")):
        refused(program, arguments, said, failures)


def closed_pipe(program, failures):
    """The survey and both cost tools, their output piped into a reader that
    reads one line and closes its end, as `| head -n 1` does: each ends
    quietly, with the status a shell gives a program that a closed pipe
    ended (or 0 where it had nothing more to say), and leaves nothing."""
    tools = os.path.dirname(SURVEY)
    for name, argv in (
            ("survey.py --list", [SURVEY, "--list"]),
            ("survey.py", [SURVEY, "--program", program, "--only", "tmux", "--runs", "1",
                           "--no-ctrl-c"]),
            ("frame_cost.py", [os.path.join(tools, "frame_cost.py"), "--program", program,
                               "--only", "xterm", "--rounds", "1"]),
            ("counter_turns.py", [os.path.join(tools, "counter_turns.py"), "--program", program,
                                  "--only", "xterm", "--rounds", "1"])):
        mark = f"{os.getpid()}-pipe-{name.split()[0]}"
        with tempfile.TemporaryDirectory() as out:
            tool = subprocess.Popen([PYTHON] + argv + ["--out", out] * (argv[-1] != "--list"),
                                    env=dict(os.environ, **{TEST_MARK: mark}),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    process_group=0)
            first = tool.stdout.readline()
            tool.stdout.close()
            try:
                _, said = tool.communicate(timeout=RUN_TIMEOUT)
            except subprocess.TimeoutExpired:
                tool.kill()
                _, said = tool.communicate()
        said = said.decode("utf-8", "replace")
        print(f"{name} | head -n 1: status {tool.returncode}, read {first!r}, said {said!r}")
        checks = {"one line read": first.endswith(b"\n"),
                  "status 141 or 0": tool.returncode in (processes.PIPE_CLOSED, 0),
                  "nothing said on its error output": not said,
                  "nothing left": not left_behind(mark)}
        failures += [f"{name} | head -n 1: not {what}" for what, held in checks.items()
                     if not held]


XTERMJS = ["xterm.js (DOM)", "xterm.js (WebGL)"]


def xtermjs_consoles(program, failures):
    """Each xterm.js console once: its run must record rows, frames and the
    echo at both questions, and leave nothing running, Chromium's many
    processes among them."""
    mark = f"{os.getpid()}-xtermjs"
    with tempfile.TemporaryDirectory() as out:
        survey = start_survey(["--program", program, "--runs", "1", "--no-ctrl-c", "--only"]
                              + XTERMJS, out, mark)
        out_text, err_text = survey.communicate(timeout=RUN_TIMEOUT * 3)
        runs = runs_of(os.path.join(out, "runs.jsonl"))
    made = {r["console"]: r for r in runs if "failed" not in r}
    print(f"xterm.js: status {survey.returncode}, " + ", ".join(
        f"{name}: {made[name]['rows_per_second']:,} rows/s, {made[name]['frames']} frames, "
        f"echo {made[name]['latency_start']['median_ms']} and "
        f"{made[name]['latency_again']['median_ms']} ms" for name in XTERMJS if name in made))
    checks = {"status 0": survey.returncode == 0}
    for name in XTERMJS:
        run = made.get(name, {})
        checks[f"{name}: rows, frames and both echoes"] = (
            run.get("rows", 0) > 0 and run.get("frames", 0) > 0
            and run.get("engine") == "xterm.js" and run.get("size") == "80x25"
            and all(run.get(f"latency_{q}", {}).get("median_ms") for q in ("start", "again")))
    checks["nothing left"] = not left_behind(mark)
    failures += [f"xterm.js: not {name}: {runs} {out_text}{err_text}"
                 for name, held in checks.items() if not held]


UNDER_LOAD = os.path.join(HERE, "under_load.py")


def under_load_stopped(program, failures):
    """tests/under_load.py given SIGTERM while a test it runs has a survey in
    the middle of a run, in a process group of the survey's own: it must end
    the survey too, and leave nothing of its runs behind."""
    loaded = subprocess.Popen(
        [PYTHON, UNDER_LOAD, "--runs", "1", "--cores", "1", "--test",
         f"{PYTHON} {os.path.abspath(__file__)} compare {program}"],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, process_group=0)
    mark = str(loaded.pid)
    deadline = time.monotonic() + RUN_TIMEOUT
    flooding = None
    while not flooding and loaded.poll() is None and time.monotonic() < deadline:
        flooding = next((pid for pid in processes.find_marked(mark, "TOLVANE_UNDER_LOAD")
                         if is_the_program(pid, program)
                         and program_counters.writes(pid) > ROWS_BEFORE_INTERRUPT), None)
        time.sleep(0.05)
    os.kill(loaded.pid, signal.SIGTERM)
    try:
        said, _ = loaded.communicate(timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        loaded.kill()
        said, _ = loaded.communicate()
    left = processes.find_marked(mark, "TOLVANE_UNDER_LOAD")
    print(f"under_load.py stopped: status {loaded.returncode}, {len(left)} processes left")
    checks = {"a survey in the middle of a run when stopped": flooding is not None,
              "status 130": loaded.returncode == 130, "nothing left": not left}
    failures += [f"under_load.py stopped: not {name}: {said}"
                 for name, held in checks.items() if not held]


def held_folder(program, failures):
    """The survey killed with SIGKILL in the middle of a run, its processes
    left running and a half-written line at the end of its runs: a second
    survey on the folder is refused while the first runs, and --resume
    afterwards ends what the first left, drops the half line and completes
    the sitting, leaving nothing."""
    mark, later = f"{os.getpid()}-killed", f"{os.getpid()}-resumed"
    with tempfile.TemporaryDirectory() as out:
        runs_path = os.path.join(out, "runs.jsonl")
        first = start_survey(["--program", program, "--runs", "2", "--no-ctrl-c", "--only",
                              "tmux"], out, mark)
        if not reach_run(first, runs_path, 0, mark, program, "SIGKILL", failures):
            return
        beside = start_survey(["--resume"], out, later)
        _, err_text = beside.communicate(timeout=RUN_TIMEOUT)
        if beside.returncode != 2 or f"(process {first.pid}) is making its sitting" not in err_text:
            failures.append(f"a second survey on a held folder: status {beside.returncode}, "
                            f"said {err_text!r}")
        os.kill(first.pid, signal.SIGKILL)
        first.communicate()
        left = left_behind(mark)
        with open(runs_path, "a") as f:
            f.write('{"console": "tmux", "rou')
        resumed = start_survey(["--resume"], out, later)
        out_text, err_text = resumed.communicate(timeout=RUN_TIMEOUT * 2)
        runs = runs_of(runs_path)
        print(f"SIGKILL: {len(left)} processes left, --resume: status {resumed.returncode}, "
              f"{len(runs)} runs")
        checks = {
            "something left running to end": len(left) >= 2,
            "--resume completed the sitting": resumed.returncode == 0
            and [(r["round"], "failed" in r) for r in runs] == [(1, False), (2, False)],
            "it said what it ended and dropped": "processes that a survey stopped hard left "
            "running" in out_text and "dropped the half-written last line" in out_text,
            "nothing left": not left_behind(mark) and not left_behind(later),
        }
        failures += [f"SIGKILL and --resume: not {name}: {out_text}{err_text}"
                     for name, held in checks.items() if not held]


CASES = {
    "sigint-in-xterm": lambda program, failures: interrupt(
        program, ["tmux", "xterm"], 1, signal.SIGINT, 130, failures),
    "sigterm-in-tmux": lambda program, failures: interrupt(
        program, ["tmux"], 1, signal.SIGTERM, 143, failures),
    "sighup-in-xterm": lambda program, failures: interrupt(
        program, ["xterm"], 0, signal.SIGHUP, 129, failures),
    "tools-interrupted": tool_interrupted,
    "console-never-starts": console_that_never_starts,
    "console-opens-two-windows": console_with_two_windows,
    "own-display": on_own_display,
    "display-gone": display_gone,
    "resume": resumed_sitting,
    "pin": pinned_sitting,
    "private-folders": private_folders,
    "disk-full": disk_full,
    "given-terminal": given_terminal,
    "compare": compared,
    "held-folder": held_folder,
    "side-by-side": side_by_side,
    "under-load-stopped": under_load_stopped,
    "closed-pipe": closed_pipe,
    "xtermjs": xtermjs_consoles,
    # The program killed in tmux, stopped in xterm: tmux continues a pane that stops.
    "program-fault": lambda program, failures: fault_mid_run(program, failures, [
        (signal.SIGKILL, "tmux", "program", "the program ended before the go-again question"),
        (signal.SIGSTOP, "xterm", "program", f"the program {STOPPED}")]),
    "terminal-fault": lambda program, failures: fault_mid_run(program, failures, [
        (signal.SIGKILL, "xterm", "console", "xterm was killed by SIGKILL"),
        (signal.SIGSTOP, "xterm", "console", f"xterm {STOPPED}")]),
    "x-fault": lambda program, failures: fault_mid_run(program, failures, [
        (signal.SIGKILL, "xterm", "Xvfb", "the X server (Xvfb) was killed by SIGKILL"),
        (signal.SIGKILL, "xterm", "frame counter",
         "the frame counter was killed by SIGKILL before the end of the run"),
        ("close", "xterm", "probe", "the latency probe at the start question lost its X "
         "connection")]),
    "wayland-fault": lambda program, failures: fault_mid_run(program, failures, [
        (signal.SIGKILL, "foot", "sway", "the compositor (sway) was killed by SIGKILL"),
        (signal.SIGKILL, "foot", "wtype", "wtype was killed by SIGKILL")]),
    "sigint-in-foot": lambda program, failures: interrupt(
        program, ["foot"], 1, signal.SIGINT, 130, failures, wayland_user()),
    "sigterm-in-foot": lambda program, failures: interrupt(
        program, ["foot"], 0, signal.SIGTERM, 143, failures, wayland_user()),
}
# The cases on a headless sway, and what they need besides.
WAYLAND_CASES = {"sigint-in-foot": ["sway", "swaymsg", "wtype", "foot"],
                 "sigterm-in-foot": ["sway", "swaymsg", "wtype", "foot"],
                 "wayland-fault": ["sway", "swaymsg", "wtype", "foot"],
                 "private-folders": ["sway", "swaymsg", "wtype", "foot"]}


def why_not(case, command):
    """Why `case` cannot run here with the program's `command`, or None."""
    lacking = [f"{module} for {PYTHON} ({package})"
               for module, package in (("matplotlib", "python3-matplotlib"),
                                       ("scipy.stats", "python3-scipy"))
               if subprocess.run([PYTHON, "-c", f"import {module}"], capture_output=True,
                                 check=False).returncode != 0]
    skip = survey_skip.reason_to_skip(command, lacking)
    if not skip and case in WAYLAND_CASES:
        skip = survey_skip.wayland_reason_to_skip(WAYLAND_CASES[case])
    if not skip and case == "private-folders" and os.geteuid() != 0:
        skip = "only root runs the Wayland terminals as another user"
    if not skip and case == "disk-full" and os.geteuid() != 0:
        skip = "only root mounts the small filesystem it fills"
    if not skip and case == "xtermjs":
        skip = consoles.XtermJs(XTERMJS[0], "dom").missing()
    return skip


def main():
    """One case against the program named, or every case against it where
    no case is named; with no arguments, every case against the dev build.
    Those that cannot run here are skipped."""
    if len(sys.argv) == 1:
        cases, command = list(CASES), [DEV_PROGRAM]
        if not os.path.exists(DEV_PROGRAM):
            print(f"skipped: no program at {DEV_PROGRAM}: cmake --workflow --preset dev")
            return SKIP
    elif len(sys.argv) >= 3 and sys.argv[1] in CASES:
        cases, command = [sys.argv[1]], sys.argv[2:]
    elif len(sys.argv) == 2 and sys.argv[1] not in CASES:
        cases, command = list(CASES), sys.argv[1:]
    else:
        print(f"usage: survey_test.py [[{{{','.join(CASES)}}} [EMULATOR...]] PROGRAM]",
              file=sys.stderr)
        return 2
    failures = []
    ran = 0
    for case in cases:
        skip = why_not(case, command)
        if skip:
            print(f"{case}: skipped: {skip}")
            continue
        ran += 1
        CASES[case](os.path.abspath(command[-1]), failures)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0 if ran else SKIP


if __name__ == "__main__":
    sys.exit(main())
