"""The survey's own processes. Each is started in a session of its own, so
that a Ctrl-C typed in the survey's terminal reaches the survey alone, which
then ends them itself; and each carries a mark in its environment, which
everything it starts inherits (a tmux or screen server, an X terminal's shell
and the program), so that whatever a run leaves behind can be found and ended."""

import os
import signal
import subprocess
import sys
import threading
import time

MARK = "TOLVANE_SURVEY_MARK"
END_GRACE_SECONDS = 2.0
POLL_SECONDS = 0.02
# A display server killed has closed its clients' connections before its own
# end can be read, so a client may be seen to end first: whoever asks then
# whether the server has gone waits this long for its end.
SERVER_END_SECONDS = 1.0


def marked(env, mark):
    """A copy of `env` that marks every process started with it."""
    return dict(env, **{MARK: mark})


# Set once a signal has asked the survey to stop: from then on nothing new
# starts, so that the runs of a batch, each in a thread of its own, start
# nothing after the survey has ended what it started.
STOPPING = threading.Event()


def not_stopping():
    if STOPPING.is_set():
        raise RuntimeError("the survey is stopping")


def start(argv, env, **options):
    """Starts `argv` in a session of its own; its standard input is /dev/null
    unless `options` say otherwise."""
    not_stopping()
    options.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.Popen(argv, env=env, start_new_session=True, **options)


def run(argv, env, timeout):
    """Runs a short command in a session of its own; raises when it fails,
    with its error output in the exception."""
    not_stopping()
    return subprocess.run(argv, env=env, start_new_session=True, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True,
                          timeout=timeout)


def ended_in_words(name, status):
    """How a process ended, as Popen gives its status."""
    if status < 0:
        return f"{name} was killed by {signal.Signals(-status).name}"
    return f"{name} ended with status {status}"


def gone(process, name, patience=0.0):
    """How `process` ended, in words, where it has ended or ends within
    `patience` seconds; else None."""
    if process is None:
        return None
    try:
        return ended_in_words(name, process.wait(patience))
    except subprocess.TimeoutExpired:
        return None


def mark_of(pid, variable):
    """The value of the environment variable `variable` in a process, or None."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            variables = f.read().split(b"\0")
    except OSError:
        return None
    prefix = variable.encode() + b"="
    return next((v[len(prefix):].decode() for v in variables if v.startswith(prefix)), None)


def find_marked(mark, variable=MARK):
    """The processes whose mark is `mark` or starts with `mark` and a slash,
    this one excepted; a test marks the survey's processes with a variable of
    its own."""
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit() and int(name) != os.getpid():
            own = mark_of(name, variable)
            if own is not None and (own == mark or own.startswith(mark + "/")):
                found.append(int(name))
    return found


def end_marked(mark):
    """Ends every process that carries `mark`: SIGTERM first, SIGKILL for
    those still there after a grace time. Returns when none is left; a
    process that has ended shows no environment, zombie or not."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        pids = find_marked(mark)
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + END_GRACE_SECONDS
        while pids and time.monotonic() < deadline:
            time.sleep(POLL_SECONDS)
            pids = find_marked(mark)
        if not pids:
            return


def end(process):
    """Ends a process started by `start`, with the rest of its session."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(END_GRACE_SECONDS)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


# The status a shell gives a program that a reader closing its pipe ended
# (SIGPIPE), as `survey.py --list | head -n 1` does.
PIPE_CLOSED = 128 + signal.SIGPIPE


def run_main(main):
    """Runs a tool's `main` and returns its status; where the reader of its
    standard output has gone (BrokenPipeError), says nothing more there and
    returns PIPE_CLOSED. `main` ends what it started however it ends."""
    try:
        status = main()
        sys.stdout.flush()
        return status
    except BrokenPipeError:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return PIPE_CLOSED


class Interrupted(Exception):
    """SIGINT, SIGTERM or SIGHUP reached the survey."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


def catch_signals():
    """From now on SIGINT (Ctrl-C), SIGTERM (a shutdown) and SIGHUP (a
    logout, or the survey's terminal closed) raise Interrupted, once: a
    second signal, while the survey ends what it started, is taken as the
    same request."""
    received = []

    def interrupt(signum, frame):
        if not received:
            received.append(signum)
            STOPPING.set()
            raise Interrupted(signum)

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupt)
