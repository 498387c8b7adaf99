"""A headless X server (Xvfb) for the X terminals, with no window manager."""

import os
import subprocess
import time

SCREEN = "1280x1024x24"
START_TIMEOUT = 20


def start_x_server():
    """Starts Xvfb on the first free display and returns (process, ":N")."""
    number = 90
    while os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
        number += 1
    process = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", SCREEN, "-nolisten", "tcp"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + START_TIMEOUT
    while not os.path.exists(f"/tmp/.X11-unix/X{number}"):
        if process.poll() is not None or time.monotonic() > deadline:
            process.kill()
            raise RuntimeError(f"Xvfb did not start on :{number}")
        time.sleep(0.05)
    return process, f":{number}"


def stop_x_server(process):
    process.terminate()
    process.wait()
