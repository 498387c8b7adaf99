"""The consoles of the survey, one class per kind, and how a person uses each
one: start it with a command in it, type a line, read its screen where it can
be read, close it.

Every console is started with its default settings, 80 columns by 25 rows
where it can be asked for, in the locale the caller gives it, in a session of
its own (see processes.py)."""

import hashlib
import json
import os
import shlex
import shutil
import subprocess
import time
from dataclasses import dataclass

import batch
import frames
import latency
import packages
import processes
import wayland
import wayland_frames
import wayland_keys
import xserver

WINDOW_TIMEOUT = 30
NEEDS_A_SESSION_BUS = ["dbus-run-session", "--"]
COMMAND_TIMEOUT = 30
# A Wayland terminal that does not log what it sends cannot tell when its
# window is up: it is given this long, more than any took to draw its first frame.
UNCOUNTED_START_SECONDS = 3.0


@dataclass
class Session:
    """One console, started with one command in it."""
    console: "Console"
    process: subprocess.Popen  # the console's own process
    workdir: str
    env: dict
    window: str = ""  # an X terminal's window ID, once found
    server: object = None  # a graphical terminal's display server (xserver.py, wayland.py)
    sender: subprocess.Popen = None  # a graphical terminal's sender of Ctrl-C, once started
    others: tuple = ()  # the windows that were there before an X terminal's own
    counted: bool = True  # whether a Wayland terminal logs what it sends (wayland_frames.py)

    def log(self):
        """The last line the console wrote to its error output, if any."""
        try:
            with open(os.path.join(self.workdir, "console.log"), "rb") as f:
                lines = f.read().decode("utf-8", "replace").strip().splitlines()
        except OSError:
            return ""
        return lines[-1] if lines else ""


class Console:
    """A console of one kind; each kind says how it starts, takes keys, shows
    its text and closes."""
    draws = False  # whether it draws a window that the frame counter can follow
    drawing = "draws nothing"  # what it shows, where it draws no window
    has_screen = True  # whether anyone can see what it shows
    no_blink = ()  # the options that stop its cursor from blinking, where it blinks
    # Whether it keeps drawing while its program waits, so that the survey
    # starts it only once the run before has ended, not beside it.
    restless = False
    unprobed = ""  # why the latency probe cannot tell its echo, where it draws but cannot

    displays = "none"  # the display servers it runs on
    share_cores = 1  # the cores a run of it needs when runs are made side by side (batch.py)
    engine = None  # what draws its cells, where its Debian package cannot tell (packages.py)

    def __init__(self, name, package, binary, size="80x25", group="", cannot_run=""):
        self.name = name
        self.package = package  # the Debian package it comes from
        self.binary = binary  # the command that shows whether it is installed
        self.size = size
        self.group = group  # "": always run; "heavy" or "all": only when asked for
        # Why it cannot run here, as found by trying; the survey leaves it out
        # unless it is named with --only.
        self.cannot_run = cannot_run

    def is_installed(self):
        return shutil.which(self.binary) is not None

    def missing(self):
        """What it lacks here and what installs it, in words; None where it
        is installed."""
        return None if self.is_installed() else f"not installed: apt-get install {self.package}"

    def version(self):
        """The installed version of the console's Debian package, or for a
        terminal given by its command, what its --version prints first."""
        if self.package is None:
            return given_version(self.binary)
        result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", self.package],
                                capture_output=True, text=True, check=False)
        return result.stdout.strip() or "unknown"

    def start(self, argv, workdir, env, server=None, counted=True):
        """Starts the console with the command `argv` in it; a graphical one
        on the display server `server` (xserver.py, wayland.py), which it
        starts, or on a private one of its kind where it is None. Without
        `counted` nothing is made ready to count its frames."""
        raise NotImplementedError

    def started(self, session, console_pid):
        """Returns once the console shows the command started in it, whose
        console process is `console_pid`."""

    def check_alone(self, session):
        """Raises where the console shows something of its own that stands
        in the way of the run, once the program waits at its first question."""

    def type_line(self, session, text):
        """Types `text` and Return into the console, as a person would."""
        raise NotImplementedError

    def prepare_interrupt(self, session):
        """Makes ready to type Ctrl-C at once when asked to."""

    def interrupt(self, session):
        """Types Ctrl-C into the console now; returns the monotonic time in
        seconds at which it began to send the key, or near it where only
        key_sent can tell."""
        raise NotImplementedError

    def key_sent(self, session, sent):
        """The time at which the Ctrl-C went, once the program has ended or
        not: `sent`, as interrupt returned it, unless the console knows better."""
        return sent

    def start_counting(self, session, counter_program):
        """Starts counting the frames the console draws, where it draws, on
        X with `counter_program` (frames.py); returns the counter, or None.
        Without `counter_program` nothing is counted."""
        return None

    def stop_counting(self, session, counter):
        """The frames counted since start_counting, as frames.py's reports."""
        raise NotImplementedError

    def counted(self, session, counter):
        """What else the counter tells of the run's drawing, where anything."""
        return {}

    def probe(self, session, frames_python, path, question):
        """How soon the console echoes keys typed at the program's
        `question`, as latency.figures gives it, or None where it cannot
        be told."""
        return None

    def screen_text(self, session):
        """The text the console shows now, where the console can tell it; else None."""
        return None

    def failure(self, session):
        """Why the console has ended, when it has; else None."""
        status = session.process.poll()
        if status is None:
            return None
        log = session.log()
        return processes.ended_in_words(self.name, status) + (f": {log}" if log else "")

    def close(self, session, patience):
        """Gives the console `patience` seconds to end with its program, then
        ends it, and its display server where it has one."""
        try:
            try:
                session.process.wait(patience)
            except subprocess.TimeoutExpired:
                pass
            processes.end(session.process)
        finally:
            if session.server:
                session.server.stop()

    def _start(self, argv, session_workdir, env, **options):
        with open(os.path.join(session_workdir, "console.log"), "wb") as log:
            options.setdefault("stdout", subprocess.DEVNULL)
            return processes.start(argv, env, stderr=log, **options)


# Runs its arguments on a terminal of 80 by 25, set from inside it.
SIZED = ["sh", "-c", 'stty cols 80 rows 25 && exec "$@"', "sh"]


class Script(Console):
    """A bare pseudo-terminal, util-linux script, with its output thrown away."""
    drawing = "draws nothing: no screen"
    has_screen = False

    def start(self, argv, workdir, env, server=None, counted=True):
        # script's own side of the terminal is a pipe, so the size is set inside.
        inner = SIZED + argv
        process = self._start(["script", "-q", "-e", "-c", shlex.join(inner), "/dev/null"],
                              workdir, env, stdin=subprocess.PIPE)
        return Session(self, process, workdir, env)

    def type_line(self, session, text):
        session.process.stdin.write(text.encode() + b"\r")
        session.process.stdin.flush()

    def interrupt(self, session):
        sent = time.monotonic()
        session.process.stdin.write(b"\x03")
        session.process.stdin.flush()
        return sent


class Piped(Script):
    """A console given by its command that shows no window and takes the
    keys typed on its standard input, as script does (such as the tests' own
    paced console): the program's command goes where {} stands in it, on a
    terminal of 80 by 25 set from inside."""
    drawing = "draws nothing: no window"

    def __init__(self, name, command):
        super().__init__(name, None, command[0], group="given")
        self.command = command

    def start(self, argv, workdir, env, server=None, counted=True):
        process = self._start(with_program(self.command, SIZED + argv), workdir, env,
                              stdin=subprocess.PIPE)
        return Session(self, process, workdir, env)


class Tmux(Console):
    """tmux, detached, with a server of its own on a socket of its own."""
    drawing = "draws nothing: detached"

    def socket(self, session):
        return os.path.join(session.workdir, "tmux")

    def start(self, argv, workdir, env, server=None, counted=True):
        session = Session(self, None, workdir, env)
        session.process = self._start(
            ["tmux", "-S", self.socket(session), "-f", "/dev/null", "new-session", "-d",
             "-x", "80", "-y", "25", shlex.join(argv)], workdir, env)
        if session.process.wait(COMMAND_TIMEOUT) != 0:
            raise RuntimeError(f"tmux did not start: {session.log()}")
        return session

    def failure(self, session):
        return None  # the server runs on after its client has ended

    def type_line(self, session, text):
        processes.run(["tmux", "-S", self.socket(session), "send-keys", text, "Enter"],
                      session.env, COMMAND_TIMEOUT)

    def interrupt(self, session):
        sent = time.monotonic()
        processes.run(["tmux", "-S", self.socket(session), "send-keys", "C-c"], session.env,
                      COMMAND_TIMEOUT)
        return sent

    def screen_text(self, session):
        return processes.run(["tmux", "-S", self.socket(session), "capture-pane", "-p"],
                             session.env, COMMAND_TIMEOUT).stdout.decode("utf-8", "replace")

    def close(self, session, patience):
        subprocess.run(["tmux", "-S", self.socket(session), "kill-server"], env=session.env,
                       capture_output=True, check=False, start_new_session=True,
                       timeout=COMMAND_TIMEOUT)


class Screen(Console):
    """GNU screen, detached; it stays 80 by 24, since a detached screen takes no size."""
    drawing = "draws nothing: detached"

    def start(self, argv, workdir, env, server=None, counted=True):
        screens = os.path.join(workdir, "screens")
        os.makedirs(screens, mode=0o700, exist_ok=True)
        env = dict(env, SCREENDIR=screens)
        process = self._start(["screen", "-D", "-m", "-c", "/dev/null", "-S", "survey"] + argv,
                              workdir, env)
        return Session(self, process, workdir, env)

    def type_line(self, session, text):
        processes.run(["screen", "-S", "survey", "-X", "stuff", text + "\r"], session.env,
                      COMMAND_TIMEOUT)

    def interrupt(self, session):
        sent = time.monotonic()
        processes.run(["screen", "-S", "survey", "-X", "stuff", "\x03"], session.env,
                      COMMAND_TIMEOUT)
        return sent

    def screen_text(self, session):
        copy = os.path.join(session.workdir, "hardcopy")
        processes.run(["screen", "-S", "survey", "-X", "hardcopy", copy], session.env,
                      COMMAND_TIMEOUT)
        wait = time.monotonic() + COMMAND_TIMEOUT
        while not os.path.exists(copy) and time.monotonic() < wait:
            time.sleep(0.05)
        with open(copy, "rb") as f:
            return f.read().decode("utf-8", "replace")


PROGRAM_PLACE = "{}"


def with_program(command, argv, one_argument=False):
    """A terminal's `command` with the program's command line `argv` in it:
    at each word that is {}, word for word; within a longer word, as one
    quoted string (sh -c 'exec {}'); at the end where {} is nowhere, as
    one string where the terminal takes the program in `one_argument`."""
    if not any(PROGRAM_PLACE in word for word in command):
        return command + ([shlex.join(argv)] if one_argument else list(argv))
    line = []
    for word in command:
        line += list(argv) if word == PROGRAM_PLACE else [
            word.replace(PROGRAM_PLACE, shlex.join(argv))]
    return line


def with_options(command, options):
    """A terminal's command with `options` added, before the option that
    takes the program's command where it ends in one."""
    if command[-1].startswith("-"):
        return command[:-1] + list(options) + command[-1:]
    return command + list(options)


class XTerminal(Console):
    """A terminal emulator on an X server of its own (Xvfb), with no window
    manager, or on the person's own: its window is found by search and typed
    into with xdotool."""
    draws = True

    displays = "X"
    share_cores = batch.SHARE_CORES

    def __init__(self, name, package, binary, command, group="", one_argument=False,
                 no_blink=(), unprobed="", cannot_run="", settle=latency.SETTLE_SECONDS,
                 restless=False):
        super().__init__(name, package, binary, group=group, cannot_run=cannot_run)
        # The terminal's command, before the program's; where its cursor
        # blinks by default, with the options `no_blink` that stop it, which
        # each run records.
        self.no_blink = list(no_blink)
        self.command = with_options(command, self.no_blink)
        self.one_argument = one_argument  # the program's command goes in as one string
        self.unprobed = unprobed
        # How long the probe watches its idle window for pictures before the
        # first key: longer where something in it fades later than a blink.
        self.settle = settle
        self.restless = restless

    def command_in(self, workdir):
        """The terminal's command for a run whose folder is `workdir`."""
        return self.command

    def start(self, argv, workdir, env, server=None, counted=True):
        server = server or xserver.Xvfb()
        env = server.start(workdir, env)
        try:
            session = Session(self, None, workdir, env, server=server)
            session.others = tuple(self.top_windows(session))
            session.process = self._start(
                with_program(self.command_in(workdir), argv, self.one_argument), workdir, env)
        except BaseException:
            server.stop()
            raise
        return session

    def started(self, session, console_pid):
        """Finds the terminal's window by search: there may be no window
        manager to ask. It is the visible window of the console's process, or
        else the one new visible window at the top, beside the root window."""
        deadline = time.monotonic() + WINDOW_TIMEOUT
        while time.monotonic() < deadline:
            by_pid = self.search(session, "--pid", str(console_pid))
            top = self.new_windows(session)
            if by_pid or top:
                session.window = (by_pid or top)[0]
                return
            time.sleep(0.1)
        raise TimeoutError(f"no window of {self.name} within {WINDOW_TIMEOUT} s")

    def check_alone(self, session):
        """Raises when the terminal shows a second window beside its own, as
        a question at its first start: no one answers it, and it may hold the
        keys and the focus."""
        top = self.new_windows(session)
        if len(top) > 1:
            names = ", ".join(f'"{self.window_name(session, w)}"' for w in top)
            raise RuntimeError(f"{self.name} opened {len(top)} windows: {names}; one of its "
                               "own, such as a question at its first start, stands in the way")

    def top_windows(self, session):
        """The visible windows at the top, beside the root window."""
        return [w for w in self.search(session, "--maxdepth", "1", "--name", "")
                if w not in self.search(session, "--maxdepth", "0", "--name", "")]

    def new_windows(self, session):
        """The visible windows at the top that were not there before the
        terminal started: on a person's own display, all of theirs are."""
        return [w for w in self.top_windows(session) if w not in session.others]

    def window_name(self, session, window):
        return processes.run(["xdotool", "getwindowname", window], session.env,
                             COMMAND_TIMEOUT).stdout.decode("utf-8", "replace").strip()

    def search(self, session, *terms):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", *terms], env=session.env,
                               capture_output=True, text=True, check=False,
                               start_new_session=True, timeout=COMMAND_TIMEOUT)
        return found.stdout.split()

    def type_line(self, session, text):
        processes.run(["xdotool", "windowfocus", "--sync", session.window], session.env,
                      COMMAND_TIMEOUT)
        processes.run(["xdotool", "type", "--delay", "30", text], session.env, COMMAND_TIMEOUT)
        processes.run(["xdotool", "key", "Return"], session.env, COMMAND_TIMEOUT)

    def prepare_interrupt(self, session):
        session.sender = latency.start_interrupter(frames.python_with_xlib(), session.window,
                                                   session.env)

    def interrupt(self, session):
        return latency.interrupt(session.sender)

    def start_counting(self, session, counter_program):
        if not counter_program:
            return None
        return frames.start(counter_program, session.window, session.env,
                            os.path.join(session.workdir, "frames"))

    def stop_counting(self, session, counter):
        return frames.stop(counter, os.path.join(session.workdir, "frames"))

    def probe(self, session, frames_python, path, question):
        if not frames_python or self.unprobed:
            return None
        return latency.probe(frames_python, session.window, session.env, path, question,
                             settle=self.settle)

    def screenshot(self, session, path):
        """Saves a picture of the terminal's window as PNG (ImageMagick's import)."""
        processes.run(["import", "-window", session.window, path], session.env, COMMAND_TIMEOUT)


class Yakuake(XTerminal):
    """yakuake, the drop-down terminal: it takes no command, so, as a person
    would, the survey opens its window (its F12, here through D-Bus) and has
    the command typed into the shell of its first tab."""
    # The window is opened, and the command run, once yakuake has taken its
    # name on the session bus; exec makes the launcher a child of yakuake.
    SCRIPT = ("yakuake & "
              "until dbus-send --session --print-reply=literal --dest=org.kde.yakuake "
              "/yakuake/window org.kde.yakuake.toggleWindowState >/dev/null 2>&1; "
              "do sleep 0.2; done; "
              "dbus-send --session --print-reply=literal --dest=org.kde.yakuake "
              '/yakuake/sessions org.kde.yakuake.runCommand string:"exec $1" >/dev/null; '
              "wait")

    def __init__(self, name, package, binary, group, cannot_run=""):
        super().__init__(name, package, binary,
                         NEEDS_A_SESSION_BUS + ["sh", "-c", self.SCRIPT, "sh"], group=group,
                         one_argument=True, cannot_run=cannot_run)


XTERMJS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xtermjs")
XTERMJS_PACKAGES = ["@xterm/xterm", "@xterm/addon-webgl", "node-pty", "ws"]


def npm_version(package, folder=XTERMJS):
    """The version of an npm package installed in `folder`, or None."""
    try:
        with open(os.path.join(folder, "node_modules", package, "package.json")) as f:
            return json.load(f)["version"]
    except (OSError, ValueError, KeyError):
        return None


class XtermJs(XTerminal):
    """xterm.js, the terminal inside the editors, drawn by one of its two
    renderers in a page of Chromium shown as an app window, and fed, as the
    editors feed it, by a host (xtermjs/host.js) that runs the program in a
    pseudo-terminal of node-pty and carries its output over a WebSocket with
    flow control. Its npm packages come from `npm ci` in xtermjs/."""
    engine = "xterm.js"

    def __init__(self, name, renderer):
        super().__init__(name, "chromium", "chromium",
                         ["node", os.path.join(XTERMJS, "host.js"), "--renderer", renderer,
                          "--browser", "chromium", "--"], group="heavy")
        self.renderer = renderer

    def missing(self):
        lacking = [f"not installed: apt-get install {package}" for package, command in
                   (("nodejs", "node"), ("chromium", "chromium")) if not shutil.which(command)]
        if not all(npm_version(package) for package in XTERMJS_PACKAGES):
            lacking.append(f"its npm packages are not installed: npm ci in {XTERMJS}")
        return "; ".join(lacking) or None

    def is_installed(self):
        return self.missing() is None

    def version(self):
        """The npm packages' versions and Chromium's Debian one."""
        return ", ".join(f"{package} {npm_version(package)}" for package in XTERMJS_PACKAGES) + (
            f"; Chromium {super().version()}")

    def command_in(self, workdir):
        return self.command[:-1] + ["--browser-log", os.path.join(workdir, "chromium.log"),
                                    "--"]


class WaylandTerminal(Console):
    """A terminal emulator on a Wayland compositor of its own (a headless
    sway), or on the person's own: it types through the compositor's virtual
    keyboard (wtype), and its frames are the buffers it commits to its
    window, read from its own libwayland log (wayland_frames.py)."""
    draws = True

    displays = "Wayland"
    share_cores = batch.SHARE_CORES

    def __init__(self, name, package, binary, command, group="wayland", one_argument=False,
                 env=None, no_blink=(), cannot_run=""):
        super().__init__(name, package, binary, group=group, cannot_run=cannot_run)
        self.no_blink = list(no_blink)
        self.command = with_options(command, self.no_blink)
        self.one_argument = one_argument
        self.env = env or {}  # what makes a toolkit take Wayland rather than X

    def start(self, argv, workdir, env, server=None, counted=True):
        server = server or wayland.HeadlessSway()
        env = dict(server.start(workdir, env), **self.env)
        try:
            if server.user:
                # A home of its own, where the terminal may keep its settings.
                env["HOME"] = os.path.join(workdir, "home")
                os.mkdir(env["HOME"])
                wayland.own(env["HOME"], server.user)
            session = Session(self, None, workdir, env, server=server)
            session.process = self._start(with_program(self.command, argv, self.one_argument),
                                          workdir,
                                          dict(env, WAYLAND_DEBUG="1") if counted else env,
                                          **wayland.as_user(server.user))
            session.counted = counted
        except BaseException:
            server.stop()
            raise
        return session

    def log_path(self, session):
        return os.path.join(session.workdir, "console.log")

    def started(self, session, console_pid):
        """Returns once the terminal has committed its window's first frame;
        one that does not log what it sends, once it has run a moment."""
        deadline = time.monotonic() + WINDOW_TIMEOUT
        while time.monotonic() < deadline:
            if not session.counted:
                time.sleep(UNCOUNTED_START_SECONDS)
                return
            if wayland_frames.frame_times(wayland_frames.requests(self.log_path(session))):
                return
            failure = self.failure(session)
            if failure:
                raise RuntimeError(failure)
            time.sleep(0.1)
        raise TimeoutError(f"no window of {self.name} within {WINDOW_TIMEOUT} s")

    def check_alone(self, session):
        """Raises when the terminal has opened a second window beside its own."""
        windows = wayland_frames.windows(wayland_frames.requests(self.log_path(session)))
        if len(windows) > 1:
            names = ", ".join(f'"{title}"' for title in windows.values())
            raise RuntimeError(f"{self.name} opened {len(windows)} windows: {names}; one of "
                               "its own, such as a question at its first start, stands in "
                               "the way")

    def failure(self, session):
        status = session.process.poll()
        if status is None:
            return None
        return wayland_keys.ended(self.name, status, self.log_path(session))

    def user_options(self, session):
        return wayland.as_user(session.server.user)

    def type_line(self, session, text):
        wayland_keys.type_line(session.env, text, os.path.join(session.workdir, "wtype.log"),
                               self.user_options(session))

    def interrupt(self, session):
        session.sender = wayland_keys.start_interrupt(
            session.env, os.path.join(session.workdir, "wtype-ctrl-c.log"),
            self.user_options(session))
        return time.monotonic()

    def key_sent(self, session, sent):
        return wayland_keys.interrupt_sent(session.sender,
                                           os.path.join(session.workdir, "wtype-ctrl-c.log"))

    def start_counting(self, session, counter_program):
        return self.log_path(session) if session.counted else None

    def stop_counting(self, session, counter):
        return wayland_frames.reports(counter)

    def counted(self, session, counter):
        return {"commits": wayland_frames.commits(wayland_frames.requests(counter))}

    def probe(self, session, frames_python, path, question):
        if not session.counted:
            return None
        return wayland_keys.probe(session.env, self.log_path(session), path, question,
                                  self.user_options(session))


class WestonTerminal(WaylandTerminal):
    """weston's own terminal: it takes no command, only a shell without
    arguments, so its shell is a script in the run's folder that runs the
    command."""

    def __init__(self, name, package, binary):
        super().__init__(name, package, binary, ["weston-terminal"])

    def start(self, argv, workdir, env, server=None, counted=True):
        script = os.path.join(workdir, "shell")
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\nexec {shlex.join(argv)}\n")
        os.chmod(script, 0o755)
        return super().start([f"--shell={script}"], workdir, env, server, counted)


class Unsurveyed(Console):
    """A terminal that the survey knows but cannot start here at all, with
    the reason in `cannot_run`."""

    def __init__(self, name, package, binary, displays, cannot_run):
        super().__init__(name, package, binary, group="all", cannot_run=cannot_run)
        self.displays = displays

    def is_installed(self):
        return packages.is_installed(self.package)


# The commands of the terminals that run on X and on Wayland alike.
ALACRITTY = ["alacritty", "-o", "window.dimensions.columns=80", "-o",
             "window.dimensions.lines=25", "-e"]
KITTY = ["kitty", "-o", "initial_window_width=80c", "-o", "initial_window_height=25c", "-o",
         "remember_window_size=no"]
KITTY_NO_BLINK = ["-o", "cursor_blink_interval=0"]
KONSOLE = ["konsole", "--nofork", "-p", "TerminalColumns=80", "-p", "TerminalRows=25", "-e"]
GNOME_TERMINAL = NEEDS_A_SESSION_BUS + ["gnome-terminal", "--wait", "--geometry", "80x25", "--"]

CONSOLES = [
    Script("script (pty)", "util-linux", "script"),
    Tmux("tmux", "tmux", "tmux"),
    Screen("screen", "screen", "screen", size="80x24"),
    XTerminal("xterm", "xterm", "xterm", ["xterm", "-geometry", "80x25", "-e"]),
    XTerminal("rxvt-unicode", "rxvt-unicode", "urxvt", ["urxvt", "-geometry", "80x25", "-e"]),
    XTerminal("st", "stterm", "stterm", ["stterm", "-g", "80x25", "-e"]),
    XTerminal("alacritty", "alacritty", "alacritty", ALACRITTY),
    XTerminal("kitty", "kitty", "kitty", KITTY, no_blink=KITTY_NO_BLINK),
    XTerminal("mlterm", "mlterm", "mlterm", ["mlterm", "-g", "80x25", "-e"]),
    XTerminal("xfce4-terminal", "xfce4-terminal", "xfce4-terminal",
              ["xfce4-terminal", "--disable-server", "--geometry", "80x25", "-x"], group="heavy"),
    XTerminal("gnome-terminal", "gnome-terminal", "gnome-terminal", GNOME_TERMINAL,
              group="heavy"),
    XTerminal("lxterminal", "lxterminal", "lxterminal",
              ["lxterminal", "--no-remote", "--geometry=80x25", "-e"], group="heavy",
              one_argument=True),
    XTerminal("konsole", "konsole", "konsole", KONSOLE, group="heavy"),
    XTerminal("zutty", "zutty", "zutty", ["zutty", "-geometry", "80x25", "-e"], group="all"),
    XTerminal("qterminal", "qterminal", "qterminal", ["qterminal", "-e"], group="all",
              one_argument=True),
    XTerminal("sakura", "sakura", "sakura", ["sakura", "-c", "80", "-r", "25", "-x"],
              group="all", one_argument=True),
    XTerminal("tilix", "tilix", "tilix",
              NEEDS_A_SESSION_BUS + ["tilix", "--new-process", "--geometry=80x25", "-e"],
              group="all", one_argument=True),
    XTerminal("terminator", "terminator", "terminator", ["terminator", "--no-dbus", "-x"],
              group="all"),
    XTerminal("mate-terminal", "mate-terminal", "mate-terminal",
              NEEDS_A_SESSION_BUS + ["mate-terminal", "--disable-factory", "--geometry",
                                     "80x25", "-x"], group="all"),
    XTerminal("termit", "termit", "termit", ["termit", "-e"], group="all", one_argument=True),
    XTerminal("Eterm", "eterm", "Eterm", ["Eterm", "-g", "80x25", "-e"], group="all"),
    XTerminal("pterm", "pterm", "pterm", ["pterm", "-geometry", "80x25", "-e"], group="all"),
    # It ends at once, status 0, where it finds no session bus (no dbus-x11
    # to start one for it).
    XTerminal("deepin-terminal", "deepin-terminal", "deepin-terminal",
              NEEDS_A_SESSION_BUS + ["deepin-terminal", "-e"], group="all"),
    # Its overlay scrollbar, shown by the flood, fades out more than
    # SETTLE_SECONDS after the last line, and stays out once a key is typed.
    XTerminal("gnome-console", "gnome-console", "kgx", NEEDS_A_SESSION_BUS + ["kgx", "--"],
              group="all", settle=1.2),
    XTerminal("cool-retro-term", "cool-retro-term", "cool-retro-term",
              ["cool-retro-term", "-e"], group="all", restless=True,
              unprobed="its window never rests: the screen's flicker redraws it all the time, "
                       "so no picture is idle and no echo can be told from it"),
    XTerminal("terminology", "terminology", "terminology",
              ["terminology", "--geometry=80x25", "-e"], group="all", one_argument=True,
              cannot_run="its window stays black under Xvfb: it draws nothing that the X "
                         "server shows or reports, with or without a session bus and with "
                         "its software engine, though the program runs in it"),
    XTerminal("xiterm+thai", "xiterm+thai", "xiterm+thai",
              ["xiterm+thai", "-geometry", "80x25", "-e"], group="all",
              cannot_run="ends with status 1 at its first drawing under Xvfb (an X error, "
                         "BadDrawable, on CopyArea), at the depths 8, 16 and 24, with its "
                         "Thai fonts installed"),
    Yakuake("yakuake", "yakuake", "yakuake", group="all",
            cannot_run='asks a question of its own at every start: a window "First Run '
                       '\u2014 Yakuake" beside its terminal, which stays until a person '
                       "answers it, and the survey does not answer for them"),
    Unsurveyed("mlterm-tiny", "mlterm-tiny", "mlterm", "X",
               "cannot be installed beside mlterm, whose package conflicts with it; it is "
               "mlterm built with fewer features, on the same core"),
    WaylandTerminal("foot (Wayland)", "foot", "foot", ["foot", "--window-size-chars=80x25"]),
    WaylandTerminal("alacritty (Wayland)", "alacritty", "alacritty", ALACRITTY),
    WaylandTerminal("kitty (Wayland)", "kitty", "kitty", KITTY, no_blink=KITTY_NO_BLINK),
    WaylandTerminal("konsole (Wayland)", "konsole", "konsole", KONSOLE,
                    env={"QT_QPA_PLATFORM": "wayland"}),
    WaylandTerminal("gnome-terminal (Wayland)", "gnome-terminal", "gnome-terminal",
                    GNOME_TERMINAL, env={"GDK_BACKEND": "wayland"}),
    WestonTerminal("weston-terminal (Wayland)", "weston", "weston-terminal"),
    XtermJs("xterm.js (DOM)", "dom"),
    XtermJs("xterm.js (WebGL)", "webgl"),
]


VERSION_TIMEOUT = 5  # seconds a given terminal's --version may take


def given(name, command, displays="X"):
    """A terminal given by its command, a list of words, rather than known
    here: it runs as a known one of its display server's kind does ("X",
    "Wayland", or "none" for one without a window, Piped), its
    engine "given" and its package none. The program's command line goes
    where {} stands in it (with_program). A path to it is made absolute, as a
    Wayland terminal run as another user starts in /."""
    found = shutil.which(os.path.expanduser(command[0]))
    executable = os.path.abspath(found) if found else command[0]
    words = [executable] + command[1:]
    if displays == "none":
        return Piped(name, words)
    kind = WaylandTerminal if displays == "Wayland" else XTerminal
    return kind(name, None, executable, words, group="given")


def given_version(executable):
    """The first line that a given terminal prints for `--version` (or, as
    xterm takes it, `-version`) within VERSION_TIMEOUT, without a display to
    open a window on, or "unknown"."""
    env = {key: value for key, value in os.environ.items()
           if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    for option in ("--version", "-version"):
        try:
            found = subprocess.run([executable, option], env=env, capture_output=True,
                                   text=True, errors="replace", timeout=VERSION_TIMEOUT,
                                   stdin=subprocess.DEVNULL, check=False)
        except (OSError, subprocess.TimeoutExpired):
            continue
        lines = [line.strip() for line in (found.stdout + found.stderr).splitlines()
                 if line.strip()]
        if found.returncode == 0 and lines:
            return lines[0]
    return "unknown"


def executable_digest(path):
    """The SHA-256 of the executable at `path`, which tells two builds apart."""
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()
