#!/usr/bin/env python3
"""close_x_connection.py PID: closes the X connection of the process PID on
the display it uses, as the X server does to a client that another one kills
(XKillClient). The survey's tests strike its latency probe so. Needs Debian's
python3-xlib."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import processes  # noqa: E402


def close(pid):
    """Closes every X connection of `pid`; returns how many it closed."""
    from Xlib import display
    from Xlib.ext import res
    server = display.Display(processes.mark_of(pid, "DISPLAY"))
    try:
        clients = server.res_query_client_ids([{"client": 0, "mask": res.LocalClientPIDMask}])
        closed = [client.spec.client for client in clients.ids if list(client.value) == [pid]]
        for base in closed:
            server.create_resource_object("window", base).kill_client()
        server.sync()
        return len(closed)
    finally:
        server.close()


if __name__ == "__main__":
    if len(sys.argv) != 2 or not sys.argv[1].isdigit():
        print("usage: close_x_connection.py PID", file=sys.stderr)
        sys.exit(2)
    sys.exit(0 if close(int(sys.argv[1])) else 1)
