"""The consoles of the survey, one class per kind, and how a person uses each
one: start it with a command in it, type a line, read its screen where it can
be read, close it.

Every console is started with its default settings, 80 columns by 25 rows
where it can be asked for, in the locale the caller gives it, in a session of
its own (see processes.py)."""

import os
import shlex
import shutil
import subprocess
import time
from dataclasses import dataclass

import frames
import latency
import packages
import processes
import xserver

WINDOW_TIMEOUT = 30
NEEDS_A_SESSION_BUS = ["dbus-run-session", "--"]
COMMAND_TIMEOUT = 30


@dataclass
class Session:
    """One console, started with one command in it."""
    console: "Console"
    process: subprocess.Popen  # the console's own process
    workdir: str
    env: dict
    window: str = ""  # an X terminal's window ID, once found
    x: subprocess.Popen = None  # an X terminal's X server
    sender: subprocess.Popen = None  # an X terminal's sender of Ctrl-C, once started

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
    unprobed = ""  # why the latency probe cannot tell its echo, where it draws but cannot

    displays = "none"  # the display servers it runs on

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

    def version(self):
        """The installed version of the console's Debian package."""
        result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", self.package],
                                capture_output=True, text=True, check=False)
        return result.stdout.strip() or "unknown"

    def start(self, argv, workdir, env):
        """Starts the console with the command `argv` in it."""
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
        seconds at which it began to send the key."""
        raise NotImplementedError

    def screen_text(self, session):
        """The text the console shows now, where the console can tell it; else None."""
        return None

    def failure(self, session):
        """Why the console has ended, when it has; else None."""
        status = session.process.poll()
        if status is None:
            return None
        log = session.log()
        return f"{self.name} ended with status {status}" + (f": {log}" if log else "")

    def close(self, session, patience):
        """Gives the console `patience` seconds to end with its program, then
        ends it."""
        try:
            session.process.wait(patience)
        except subprocess.TimeoutExpired:
            pass
        processes.end(session.process)

    def _start(self, argv, session_workdir, env, **options):
        with open(os.path.join(session_workdir, "console.log"), "wb") as log:
            options.setdefault("stdout", subprocess.DEVNULL)
            return processes.start(argv, env, stderr=log, **options)


class Script(Console):
    """A bare pseudo-terminal, util-linux script, with its output thrown away."""
    drawing = "draws nothing: no screen"
    has_screen = False

    def start(self, argv, workdir, env):
        # script's own side of the terminal is a pipe, so the size is set inside.
        inner = ["sh", "-c", 'stty cols 80 rows 25 && exec "$@"', "sh"] + argv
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


class Tmux(Console):
    """tmux, detached, with a server of its own on a socket of its own."""
    drawing = "draws nothing: detached"

    def socket(self, session):
        return os.path.join(session.workdir, "tmux")

    def start(self, argv, workdir, env):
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

    def start(self, argv, workdir, env):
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


class XTerminal(Console):
    """A terminal emulator on an X server of its own (Xvfb), with no window
    manager: its window is found by search and typed into with xdotool."""
    draws = True

    displays = "X"

    def __init__(self, name, package, binary, command, group="", one_argument=False,
                 no_blink=(), unprobed="", cannot_run=""):
        super().__init__(name, package, binary, group=group, cannot_run=cannot_run)
        # The terminal's command, before the program's; where its cursor
        # blinks by default, with the options `no_blink` that stop it, which
        # each run records.
        self.no_blink = list(no_blink)
        self.command = command[:-1] + self.no_blink + command[-1:] if command[-1].startswith(
            "-") else command + self.no_blink
        self.one_argument = one_argument  # the program's command goes in as one string
        self.unprobed = unprobed

    def start(self, argv, workdir, env):
        x, display = xserver.start_x_server(env, os.path.join(workdir, "xvfb.log"))
        env = dict(env, DISPLAY=display)
        try:
            command = [shlex.join(argv)] if self.one_argument else argv
            process = self._start(self.command + command, workdir, env)
        except BaseException:
            xserver.stop_x_server(x)
            raise
        return Session(self, process, workdir, env, x=x)

    def started(self, session, console_pid):
        """Finds the terminal's window by search: there is no window manager
        to ask. It is the visible window of the console's process, or else the
        one visible window at the top, beside the root window."""
        deadline = time.monotonic() + WINDOW_TIMEOUT
        while time.monotonic() < deadline:
            by_pid = self.search(session, "--pid", str(console_pid))
            top = self.top_windows(session)
            if by_pid or top:
                session.window = (by_pid or top)[0]
                return
            time.sleep(0.1)
        raise TimeoutError(f"no window of {self.name} within {WINDOW_TIMEOUT} s")

    def check_alone(self, session):
        """Raises when the terminal shows a second window beside its own, as
        a question at its first start: no one answers it, and it may hold the
        keys and the focus."""
        top = self.top_windows(session)
        if len(top) > 1:
            names = ", ".join(f'"{self.window_name(session, w)}"' for w in top)
            raise RuntimeError(f"{self.name} opened {len(top)} windows: {names}; one of its "
                               "own, such as a question at its first start, stands in the way")

    def top_windows(self, session):
        """The visible windows at the top, beside the root window."""
        return [w for w in self.search(session, "--maxdepth", "1", "--name", "")
                if w not in self.search(session, "--maxdepth", "0", "--name", "")]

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

    def screenshot(self, session, path):
        """Saves a picture of the terminal's window as PNG (ImageMagick's import)."""
        processes.run(["import", "-window", session.window, path], session.env, COMMAND_TIMEOUT)

    def close(self, session, patience):
        try:
            super().close(session, patience)
        finally:
            xserver.stop_x_server(session.x)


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


class Unsurveyed(Console):
    """A terminal that the survey knows but cannot start here at all, with
    the reason in `cannot_run`."""

    def __init__(self, name, package, binary, displays, cannot_run):
        super().__init__(name, package, binary, group="all", cannot_run=cannot_run)
        self.displays = displays

    def is_installed(self):
        return packages.is_installed(self.package)


CONSOLES = [
    Script("script (pty)", "util-linux", "script"),
    Tmux("tmux", "tmux", "tmux"),
    Screen("screen", "screen", "screen", size="80x24"),
    XTerminal("xterm", "xterm", "xterm", ["xterm", "-geometry", "80x25", "-e"]),
    XTerminal("rxvt-unicode", "rxvt-unicode", "urxvt", ["urxvt", "-geometry", "80x25", "-e"]),
    XTerminal("st", "stterm", "stterm", ["stterm", "-g", "80x25", "-e"]),
    XTerminal("alacritty", "alacritty", "alacritty",
              ["alacritty", "-o", "window.dimensions.columns=80", "-o",
               "window.dimensions.lines=25", "-e"]),
    XTerminal("kitty", "kitty", "kitty",
              ["kitty", "-o", "initial_window_width=80c", "-o", "initial_window_height=25c",
               "-o", "remember_window_size=no"], no_blink=["-o", "cursor_blink_interval=0"]),
    XTerminal("mlterm", "mlterm", "mlterm", ["mlterm", "-g", "80x25", "-e"]),
    XTerminal("xfce4-terminal", "xfce4-terminal", "xfce4-terminal",
              ["xfce4-terminal", "--disable-server", "--geometry", "80x25", "-x"], group="heavy"),
    XTerminal("gnome-terminal", "gnome-terminal", "gnome-terminal",
              NEEDS_A_SESSION_BUS + ["gnome-terminal", "--wait", "--geometry", "80x25", "--"],
              group="heavy"),
    XTerminal("lxterminal", "lxterminal", "lxterminal",
              ["lxterminal", "--no-remote", "--geometry=80x25", "-e"], group="heavy",
              one_argument=True),
    XTerminal("konsole", "konsole", "konsole",
              ["konsole", "--nofork", "-p", "TerminalColumns=80", "-p", "TerminalRows=25", "-e"],
              group="heavy"),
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
    XTerminal("deepin-terminal", "deepin-terminal", "deepin-terminal",
              ["deepin-terminal", "-e"], group="all"),
    XTerminal("gnome-console", "gnome-console", "kgx", NEEDS_A_SESSION_BUS + ["kgx", "--"],
              group="all"),
    XTerminal("cool-retro-term", "cool-retro-term", "cool-retro-term",
              ["cool-retro-term", "-e"], group="all",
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
    Unsurveyed("foot", "foot", "foot", "Wayland",
               "runs only on Wayland, and the survey runs its terminals on X"),
    Unsurveyed("weston-terminal", "weston", "weston-terminal", "Wayland",
               "runs only on Wayland, and the survey runs its terminals on X"),
]
