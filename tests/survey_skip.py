"""Why a test of the console survey cannot run here, if it cannot; shared by
the tests that run the survey's steps on the built program."""

import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import wayland  # noqa: E402  (the survey's own)

TOOLS = ("tmux", "xterm", "Xvfb", "xdotool")


def reason_to_skip(command, missing=(), tools=TOOLS):
    """`command` starts the program: the program alone, or in a cross build an
    emulator and the program. `missing` names what else the test lacks, and
    `tools` the programs it needs."""
    if len(command) != 1:
        return ("the survey's launcher starts the program itself, not through an emulator, "
                "and reads its counters as the program's own")
    with open(command[0], "rb") as f:
        if b"__asan_init" in f.read():
            return ("the program is built with AddressSanitizer, whose runtime makes write(2) "
                    "calls of its own, so its write count is not its rows")
    missing = [tool for tool in tools if not shutil.which(tool)] + list(missing)
    return "not installed: " + ", ".join(missing) if missing else None


# The user that runs sway and the Wayland consoles in the tests run as root,
# since sway will not run as root; CI makes one for its own tests.
WAYLAND_USER = "TOLVANE_WAYLAND_USER"


def wayland_account():
    """The account the tests' Wayland compositors run as: none unless the
    tests run as root. Raises ValueError where that user is missing."""
    if os.geteuid() != 0:
        return None
    return wayland.user_of(os.environ.get(WAYLAND_USER, ""))


def wayland_reason_to_skip(tools):
    """Why a test on a headless sway cannot run here, if it cannot: one of
    `tools` (sway's among them) missing, or run as root with no user for sway."""
    missing = [tool for tool in tools if not shutil.which(tool)]
    if missing:
        return "not installed: " + ", ".join(missing)
    if os.geteuid() == 0 and not os.environ.get(WAYLAND_USER):
        return (f"sway will not run as root, and {WAYLAND_USER} names no unprivileged user "
                "to run it as")
    try:
        wayland_account()
    except ValueError as error:
        return f"{WAYLAND_USER}: {error}"
    return None
