"""The Wayland compositors the Wayland terminals run on: a headless sway of
the survey's own for each run, or the person's own Wayland display.

The members are those of xserver.py's classes. A Wayland terminal draws when
the compositor's frame callbacks let it, paced by the output's refresh, so
the private compositor's output has a fixed mode, which each run records."""

import functools
import glob
import json
import os
import pwd
import re
import socket
import struct
import subprocess
import time

import processes

REFRESH_HZ = 60  # the refresh of most desktops' displays
MODE = f"1280x1024@{REFRESH_HZ}Hz"
START_TIMEOUT = 20
# Every window floats, so that a terminal keeps the size it asks for instead
# of the tile sway would give it; nothing else of sway's is started.
CONFIG = (f"output HEADLESS-1 mode {MODE}\n"
          "xwayland disable\n"
          'for_window [app_id=".*"] floating enable\n')
HEADLESS = {"WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}
# wl_display (object 1) sync (opcode 0) with a new callback, object 2; the
# compositor answers with the callback's done event (opcode 0).
SYNC_REQUEST = struct.pack("<III", 1, (12 << 16) | 0, 2)
CALLBACK = 2


def accepts_client(path, timeout):
    """Whether the compositor at the socket `path` answers a client's first
    round trip within `timeout` seconds."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.settimeout(timeout)
            connection.connect(path)
            connection.sendall(SYNC_REQUEST)
            header = connection.recv(8)
    except OSError:
        return False
    return len(header) == 8 and struct.unpack("<II", header)[0] == CALLBACK


def client_env(env, runtime_dir, display):
    """`env` for the clients of the Wayland display `display`: a terminal that
    finds an X display too may take that one instead."""
    env = dict(env, XDG_RUNTIME_DIR=runtime_dir, WAYLAND_DISPLAY=display)
    env.pop("DISPLAY", None)
    return env


@functools.lru_cache(maxsize=None)
def sway_version():
    result = subprocess.run(["sway", "--version"], capture_output=True, text=True, check=False)
    return result.stdout.strip().removeprefix("sway version ") or "unknown"


def user_of(name):
    """The account `name`, for a compositor that will not run as root; raises
    ValueError where there is none, or where it is root."""
    try:
        account = pwd.getpwnam(name)
    except KeyError:
        raise ValueError(f"there is no user {name} here") from None
    if account.pw_uid == 0:
        raise ValueError(f"{name} is root, and sway will not run as root")
    return account


def as_user(account):
    """The options of processes.start that run a process as `account`, or
    none where it is None. It starts in /, as the survey's own folder may be
    one that `account` cannot enter."""
    if account is None:
        return {}
    return {"user": account.pw_uid, "group": account.pw_gid, "extra_groups": [], "cwd": "/"}


def cannot_enter(account, folder):
    """Whether `account` may not enter `folder`, or a folder above it."""
    return subprocess.run(["test", "-x", folder], stdin=subprocess.DEVNULL, check=False,
                          **as_user(account)).returncode != 0


def own(path, account):
    """Hands the file or folder `path` to `account`, where there is one."""
    if account is not None:
        os.chown(path, account.pw_uid, account.pw_gid)


class HeadlessSway:
    """A private headless sway for one run, in software (pixman), its
    output's refresh fixed at REFRESH_HZ. sway will not run as root, so the
    survey, run as root, runs it and the terminal as the unprivileged user
    `account` that the person names."""
    kind = "Wayland"

    def __init__(self, account=None):
        self.user = account
        self.process = None
        self.refresh_hz = None

    def start(self, workdir, env):
        if os.geteuid() == 0 and self.user is None:
            raise RuntimeError("sway will not run as root: name an unprivileged user for the "
                               "Wayland consoles with --wayland-user")
        runtime = os.path.join(workdir, "runtime")
        os.mkdir(runtime, 0o700)
        own(runtime, self.user)
        config = os.path.join(workdir, "sway.config")
        with open(config, "w") as f:
            f.write(CONFIG)
        env = dict(env, **HEADLESS, XDG_RUNTIME_DIR=runtime)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("DISPLAY", None)
        with open(os.path.join(workdir, "sway.log"), "wb") as log:
            self.process = processes.start(["sway", "-c", config], env, stdout=log, stderr=log,
                                           **dict(as_user(self.user), cwd=runtime))
        try:
            display = self.wait_for_socket(runtime, os.path.join(workdir, "sway.log"))
            self.refresh_hz = self.measured_refresh(runtime, env)
        except BaseException:
            self.stop()
            raise
        return client_env(env, runtime, display)

    def wait_for_socket(self, runtime, log_path):
        """The name of the compositor's socket once it accepts a client."""
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"sway ended with status {self.process.returncode}: "
                                   + last_line(log_path))
            for path in glob.glob(os.path.join(runtime, "wayland-*")):
                if re.fullmatch(r"wayland-\d+", os.path.basename(path)) and accepts_client(
                        path, max(0.1, deadline - time.monotonic())):
                    return os.path.basename(path)
            time.sleep(0.05)
        raise RuntimeError(f"sway accepted no client within {START_TIMEOUT} s")

    def measured_refresh(self, runtime, env):
        """The refresh of the output as sway reports it, in hertz."""
        ipc = glob.glob(os.path.join(runtime, "sway-ipc.*.sock"))
        if not ipc:
            return None
        found = processes.run(["swaymsg", "-s", ipc[0], "-r", "-t", "get_outputs"], env,
                              START_TIMEOUT)
        outputs = json.loads(found.stdout)
        return outputs[0]["current_mode"]["refresh"] / 1000 if outputs else None

    def stop(self):
        if self.process:
            processes.end(self.process)

    def gone(self, env):
        """Why the compositor can serve the run no more, in words; else None."""
        return processes.gone(self.process, "the compositor (sway)",
                              processes.SERVER_END_SECONDS)

    def record(self):
        return {"display_server": f"sway {sway_version()}, headless",
                "refresh_hz": self.refresh_hz, "renderer": "pixman, in software"}


class OwnWayland:
    """The person's own Wayland display, named as $WAYLAND_DISPLAY is: a
    socket in $XDG_RUNTIME_DIR, or a path. The terminals run as the survey
    does, and type through the compositor's virtual keyboard where it has one."""
    kind = "Wayland"
    user = None
    process = None

    def __init__(self, display):
        self.display = display

    def socket_path(self, env):
        return os.path.join(env.get("XDG_RUNTIME_DIR", ""), self.display)

    def reachable(self, env, timeout=START_TIMEOUT):
        """Why the display cannot be reached, or None where it can."""
        if accepts_client(self.socket_path(env), timeout):
            return None
        return f"no Wayland compositor answers at {self.socket_path(env)}"

    def start(self, workdir, env):
        failure = self.reachable(env)
        if failure:
            raise RuntimeError(failure)
        return client_env(env, env.get("XDG_RUNTIME_DIR", ""), self.display)

    def stop(self):
        pass

    def gone(self, env):
        return self.reachable(env, processes.SERVER_END_SECONDS)

    def record(self):
        return {"display_server": f"the person's own Wayland display {self.display}",
                "refresh_hz": None, "renderer": "the person's own"}


def last_line(path):
    try:
        with open(path, "rb") as f:
            lines = f.read().decode("utf-8", "replace").strip().splitlines()
    except OSError:
        return ""
    return lines[-1] if lines else ""
