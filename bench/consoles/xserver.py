"""The X servers the X terminals run on: a headless one of the survey's own
for each run (Xvfb, with no window manager), or the person's own display.

Each kind is a small class with the same few members, as wayland.py's are:
start(workdir, env) returns the environment for the server's clients,
`process` is the server's process where the survey started it, stop() ends
what start() began, and record() says what each run records of it."""

import os
import select
import socket
import struct
import subprocess
import time

import functools
import re
import shutil

import processes

SCREEN = "1280x1024x24"
START_TIMEOUT = 20
# A connection set-up request with no authorisation: byte order (little
# endian), X protocol 11.0, no authorisation name or data.
SETUP_REQUEST = b"l\0" + struct.pack("<HHHH", 11, 0, 0, 0) + b"\0\0"
SETUP_SUCCESS = 1


def start_x_server(env, log_path):
    """Starts Xvfb on a display it picks itself, so that servers started at
    the same moment never share one, and returns (process, ":N") once it
    accepts a connection. Its messages go to `log_path`."""
    read_end, write_end = os.pipe()
    with open(log_path, "wb") as log:
        # -noreset: the server would otherwise start afresh, refusing new
        # connections meanwhile, each time its last client leaves, as the
        # first one does that only checks that it accepts connections.
        process = processes.start(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN, "-nolisten", "tcp",
             "-noreset"],
            env, pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=log)
    os.close(write_end)
    deadline = time.monotonic() + START_TIMEOUT
    try:
        number = read_display_number(read_end, deadline)
        wait_for_connection(number, deadline)
    except BaseException:
        processes.end(process)
        raise
    finally:
        os.close(read_end)
    return process, f":{number}"


def read_display_number(read_end, deadline):
    """Reads the display number that Xvfb writes to its -displayfd as a
    newline-terminated string. Xvfb writes the number and the newline in two
    writes, and a failed second write is fatal to it: the pipe must stay open
    until the newline has been read."""
    text = b""
    while not text.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
        chunk = os.read(read_end, 64) if ready else b""
        if not chunk:
            raise RuntimeError("Xvfb ended or gave no display number within "
                               f"{START_TIMEOUT} s")
        text += chunk
    return int(text)


def wait_for_connection(number, deadline):
    """Returns once the server on display `number` accepts an X connection."""
    path = f"/tmp/.X11-unix/X{number}"
    while True:
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
                connection.settimeout(max(0.1, deadline - time.monotonic()))
                connection.connect(path)
                connection.sendall(SETUP_REQUEST)
                if connection.recv(1) == bytes([SETUP_SUCCESS]):
                    return
        except OSError:
            pass
        if time.monotonic() > deadline:
            raise RuntimeError(f"Xvfb on :{number} accepted no connection within "
                               f"{START_TIMEOUT} s")
        time.sleep(0.05)


def stop_x_server(process):
    processes.end(process)


@functools.lru_cache(maxsize=None)
def xvfb_version():
    """Xvfb's version, as its package gives it."""
    result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "xvfb"], capture_output=True,
                            text=True, check=False)
    return result.stdout.strip() or "unknown"


def client_env(env, display):
    """`env` for the clients of the X display `display`: a terminal that
    finds a Wayland display too may take that one instead."""
    env = dict(env, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    return env


class Xvfb:
    """A private Xvfb for one run: it has no display refresh, so a terminal
    draws whenever it likes, and it draws in software."""
    kind = "X"
    user = None  # the terminals run as the survey does

    def __init__(self):
        self.process = None

    def start(self, workdir, env):
        self.process, display = start_x_server(env, os.path.join(workdir, "xvfb.log"))
        return client_env(env, display)

    def stop(self):
        if self.process:
            stop_x_server(self.process)

    def gone(self, env):
        """Why the server can serve the run no more, in words; else None."""
        return processes.gone(self.process, "the X server (Xvfb)",
                              processes.SERVER_END_SECONDS)

    def record(self):
        return {"display_server": f"Xvfb {xvfb_version()}", "refresh_hz": None,
                "renderer": "Xvfb's own, in software"}


class OwnX:
    """The person's own X display, named as $DISPLAY is: the survey opens its
    windows there and leaves the server as it found it."""
    kind = "X"
    user = None
    process = None

    def __init__(self, display):
        self.display = display

    def reachable(self, env):
        """Why the display cannot be reached, or None where it can."""
        if not shutil.which("xdotool"):
            return "xdotool is not installed (apt-get install xdotool)"
        found = subprocess.run(["xdotool", "getdisplaygeometry"], env=client_env(
            env, self.display), capture_output=True, text=True, check=False)
        return None if found.returncode == 0 else (
            f"no X display answers at {self.display}: "
            + (found.stderr.strip().splitlines() or ["xdotool could not open it"])[-1])

    def start(self, workdir, env):
        failure = self.reachable(env)
        if failure:
            raise RuntimeError(failure)
        return client_env(env, self.display)

    def stop(self):
        pass

    def gone(self, env):
        return self.reachable(env)

    def record(self):
        return {"display_server": f"the person's own X display {self.display}",
                "refresh_hz": self.refresh(), "renderer": "the person's own"}

    def refresh(self):
        """The refresh rate of the display's current mode, where xrandr tells it."""
        if not shutil.which("xrandr"):
            return None
        found = subprocess.run(["xrandr", "--current"], env=client_env(os.environ, self.display),
                               capture_output=True, text=True, check=False)
        rates = re.findall(r"(\d+\.\d+)\*", found.stdout)
        return float(rates[0]) if rates else None
