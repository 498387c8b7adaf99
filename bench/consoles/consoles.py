"""The consoles of the survey, and how a person uses each one: start it with
a command in it, type a line, read its screen where it can be read, close it.

Every console is started with its default settings, 80 columns by 25 rows
where it can be asked for, in the locale the caller gives it."""

import os
import shlex
import shutil
import subprocess
import time
from dataclasses import dataclass, field

WINDOW_TIMEOUT = 30


@dataclass
class Console:
    name: str
    package: str  # the Debian package it comes from
    kind: str  # "pty", "tmux", "screen" or "x"
    binary: str  # the command that shows whether it is installed
    command: list = field(default_factory=list)  # an X terminal's command, before the program's
    heavy: bool = False  # only run when asked for
    one_argument: bool = False  # the program's command goes in as one string
    size: str = "80x25"


CONSOLES = [
    Console("script (pty)", "util-linux", "pty", "script"),
    Console("tmux", "tmux", "tmux", "tmux"),
    # A detached screen takes no size: its window stays 80 by 24.
    Console("screen", "screen", "screen", "screen", size="80x24"),
    Console("xterm", "xterm", "x", "xterm", ["xterm", "-geometry", "80x25", "-e"]),
    Console("rxvt-unicode", "rxvt-unicode", "x", "urxvt", ["urxvt", "-geometry", "80x25", "-e"]),
    Console("st", "stterm", "x", "stterm", ["stterm", "-g", "80x25", "-e"]),
    Console("alacritty", "alacritty", "x", "alacritty",
            ["alacritty", "-o", "window.dimensions.columns=80", "-o", "window.dimensions.lines=25",
             "-e"]),
    Console("kitty", "kitty", "x", "kitty",
            ["kitty", "-o", "initial_window_width=80c", "-o", "initial_window_height=25c",
             "-o", "remember_window_size=no"]),
    Console("mlterm", "mlterm", "x", "mlterm", ["mlterm", "-g", "80x25", "-e"]),
    Console("xfce4-terminal", "xfce4-terminal", "x", "xfce4-terminal",
            ["xfce4-terminal", "--disable-server", "--geometry", "80x25", "-x"], heavy=True),
    Console("gnome-terminal", "gnome-terminal", "x", "gnome-terminal",
            ["dbus-run-session", "--", "gnome-terminal", "--wait", "--geometry", "80x25", "--"],
            heavy=True),
    Console("lxterminal", "lxterminal", "x", "lxterminal",
            ["lxterminal", "--no-remote", "--geometry=80x25", "-e"], heavy=True, one_argument=True),
    Console("konsole", "konsole", "x", "konsole",
            ["konsole", "--nofork", "-p", "TerminalColumns=80", "-p", "TerminalRows=25", "-e"],
            heavy=True),
]


def is_installed(console):
    return shutil.which(console.binary) is not None


def version(console):
    """The installed version of the console's Debian package."""
    result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", console.package],
                            capture_output=True, text=True, check=False)
    return result.stdout.strip() or "unknown"


@dataclass
class Session:
    """One console, started with one command in it."""
    console: Console
    process: subprocess.Popen
    workdir: str
    env: dict
    window: str = ""  # an X terminal's window ID, once found

    def run(self, *args):
        subprocess.run(list(args), env=self.env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=WINDOW_TIMEOUT)


def start(console, argv, workdir, env):
    """Starts `console` with the command `argv` in it. For an X terminal,
    env["DISPLAY"] names its X server."""
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    if console.kind == "pty":
        # script's own side of the terminal is a pipe, so the size is set inside.
        inner = ["sh", "-c", 'stty cols 80 rows 25 && exec "$@"', "sh"] + argv
        process = subprocess.Popen(["script", "-q", "-e", "-c", shlex.join(inner), "/dev/null"],
                                   stdin=subprocess.PIPE, env=env, **quiet)
    elif console.kind == "tmux":
        # A server of its own on a socket of its own, so that nothing outlives the run.
        process = subprocess.Popen(
            ["tmux", "-S", os.path.join(workdir, "tmux"), "-f", "/dev/null", "new-session",
             "-d", "-x", "80", "-y", "25", shlex.join(argv)], env=env, **quiet)
        process.wait(WINDOW_TIMEOUT)
    elif console.kind == "screen":
        screens = os.path.join(workdir, "screens")
        os.makedirs(screens, mode=0o700, exist_ok=True)
        env = dict(env, SCREENDIR=screens)
        process = subprocess.Popen(["screen", "-D", "-m", "-c", "/dev/null", "-S", "survey"] + argv,
                                   env=env, **quiet)
    else:
        command = [shlex.join(argv)] if console.one_argument else argv
        process = subprocess.Popen(console.command + command, env=env, **quiet)
    return Session(console, process, workdir, env)


def find_window(session, console_pid):
    """Finds the X terminal's window by search: there is no window manager to
    ask. It is the visible window of the console's process, or the only one."""
    deadline = time.monotonic() + WINDOW_TIMEOUT
    while time.monotonic() < deadline:
        for search in (["--pid", str(console_pid)], ["--name", ""]):
            found = subprocess.run(["xdotool", "search", "--onlyvisible"] + search,
                                   env=session.env, capture_output=True, text=True, check=False)
            windows = found.stdout.split()
            if windows:
                session.window = windows[0]
                return
        time.sleep(0.1)
    raise TimeoutError(f"no window of {session.console.name} within {WINDOW_TIMEOUT} s")


def type_line(session, text):
    """Types `text` and Return into the console, as a person would."""
    kind = session.console.kind
    if kind == "pty":
        session.process.stdin.write(text.encode() + b"\r")
        session.process.stdin.flush()
    elif kind == "tmux":
        session.run("tmux", "-S", os.path.join(session.workdir, "tmux"), "send-keys", text, "Enter")
    elif kind == "screen":
        session.run("screen", "-S", "survey", "-X", "stuff", text + "\r")
    else:
        session.run("xdotool", "windowfocus", "--sync", session.window)
        session.run("xdotool", "type", "--delay", "30", text)
        session.run("xdotool", "key", "Return")


def screen_text(session):
    """The text the console shows now, where the console can tell it; else None."""
    kind = session.console.kind
    if kind == "tmux":
        return subprocess.run(["tmux", "-S", os.path.join(session.workdir, "tmux"),
                               "capture-pane", "-p"], env=session.env, capture_output=True,
                              check=True, timeout=WINDOW_TIMEOUT).stdout.decode("utf-8", "replace")
    if kind == "screen":
        copy = os.path.join(session.workdir, "hardcopy")
        session.run("screen", "-S", "survey", "-X", "hardcopy", copy)
        wait = time.monotonic() + WINDOW_TIMEOUT
        while not os.path.exists(copy) and time.monotonic() < wait:
            time.sleep(0.05)
        with open(copy, "rb") as f:
            return f.read().decode("utf-8", "replace")
    return None


def screenshot(session, path):
    """Saves a picture of an X terminal's window as PNG (ImageMagick's import)."""
    session.run("import", "-window", session.window, path)


def close(session):
    """Waits for the console to end with its program, and makes sure it has."""
    if session.console.kind == "tmux":
        subprocess.run(["tmux", "-S", os.path.join(session.workdir, "tmux"), "kill-server"],
                       env=session.env, capture_output=True, check=False)
    try:
        session.process.wait(5)
    except subprocess.TimeoutExpired:
        session.process.kill()
        session.process.wait()
