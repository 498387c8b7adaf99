"""Why a test of the console survey cannot run here, if it cannot; shared by
the tests that run the survey's steps on the built program."""

import shutil

TOOLS = ("tmux", "xterm", "Xvfb", "xdotool")


def reason_to_skip(command, missing=()):
    """`command` starts the program: the program alone, or in a cross build an
    emulator and the program. `missing` names what else the test lacks."""
    if len(command) != 1:
        return ("the survey's launcher starts the program itself, not through an emulator, "
                "and reads its counters as the program's own")
    with open(command[0], "rb") as f:
        if b"__asan_init" in f.read():
            return ("the program is built with AddressSanitizer, whose runtime makes write(2) "
                    "calls of its own, so its write count is not its rows")
    missing = [tool for tool in TOOLS if not shutil.which(tool)] + list(missing)
    return "not installed: " + ", ".join(missing) if missing else None
