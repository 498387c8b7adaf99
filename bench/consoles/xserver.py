"""A headless X server (Xvfb) for the X terminals, with no window manager."""

import os
import select
import socket
import struct
import subprocess
import time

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
