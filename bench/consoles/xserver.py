"""A headless X server (Xvfb) for the X terminals, with no window manager."""

import os
import select
import subprocess

SCREEN = "1280x1024x24"
START_TIMEOUT = 20


def start_x_server():
    """Starts Xvfb on a display it picks itself, so that servers started at the
    same moment never share one, and returns (process, ":N") once it is ready."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN, "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        ready, _, _ = select.select([read_end], [], [], START_TIMEOUT)
        number = os.read(read_end, 64).decode().strip() if ready else ""
    finally:
        os.close(read_end)
    if not number:
        process.kill()
        process.wait()
        raise RuntimeError("Xvfb did not start")
    return process, f":{number}"


def stop_x_server(process):
    process.terminate()
    process.wait()
