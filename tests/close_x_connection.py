#!/usr/bin/env python3
"""close_x_connection.py PID: closes the X connection of the process PID on
the display it uses, as the X server does to a client that another one kills
(XKillClient); fails where it could not within seconds. The survey's tests
strike its latency probe so. Needs Debian's python3-xlib."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import processes  # noqa: E402


def close(pid, patience=5.0):
    """Closes the X connection of `pid`; returns whether it did. The server
    closes a client named by one of its resources, and a client that has
    made none yet cannot be named: it is tried again until it has one, for
    `patience` seconds."""
    from Xlib import display
    from Xlib.ext import res
    server = display.Display(processes.mark_of(pid, "DISPLAY"))
    refused = []
    server.set_error_handler(lambda error, request: refused.append(error))
    deadline = time.monotonic() + patience
    try:
        while time.monotonic() < deadline:
            found = server.res_query_client_ids([{"client": 0,
                                                  "mask": res.LocalClientPIDMask}])
            bases = [client.spec.client for client in found.ids if list(client.value) == [pid]]
            del refused[:]
            for base in bases:
                server.create_resource_object("window", base).kill_client()
            server.sync()
            if bases and not refused:
                return True
            time.sleep(0.02)
        return False
    finally:
        server.close()


if __name__ == "__main__":
    if len(sys.argv) != 2 or not sys.argv[1].isdigit():
        print("usage: close_x_connection.py PID", file=sys.stderr)
        sys.exit(2)
    sys.exit(0 if close(int(sys.argv[1])) else 1)
