#!/usr/bin/env python3
"""Checks how the xterm.js consoles' host (bench/consoles/xtermjs/host.js)
fails, with a stand-in for Chromium (fake_browser.js) that takes the page's
address as Chromium does: a page that never connects, a browser that ends
first, a page that closes its WebSocket, each an end with a status and a
line of its own, nothing left running; and that it answers nothing without
the token in the page's address, nor anywhere but on the loopback address.

Needs Node.js and the host's npm packages (npm ci in bench/consoles/xtermjs);
skips (77) without them."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import consoles  # noqa: E402
import processes  # noqa: E402

SKIP = 77
HOST = os.path.join(consoles.XTERMJS, "host.js")
FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_browser.js")
TIMEOUT = 60
# What the fake browser does, the host's status, and the line it ends with,
# {} standing for the browser.
CASES = [("never", 3, "host.js: the page did not connect within 20 s"),
         ("leaves", 6, "host.js: {} ended with status 0 before the program"),
         ("closes", 4, "host.js: the page closed its connection before the program ended")]


def browser(what, workdir):
    """The fake browser, doing `what`, as a command the host can start."""
    path = os.path.join(workdir, f"browser-{what}")
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\nexec node {FAKE} {what} "$@"\n')
    os.chmod(path, 0o755)
    return path


def start_host(what, workdir, mark):
    return processes.start(
        ["node", HOST, "--browser", browser(what, workdir), "--browser-log",
         os.path.join(workdir, f"{what}.log"), "--", "sleep", "30"],
        processes.marked(os.environ, mark), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def failing(workdir, failures):
    for what, status, said in CASES:
        said = said.format(os.path.join(workdir, f"browser-{what}"))
        mark = f"xtermjs-host-test-{os.getpid()}-{what}"
        host = start_host(what, workdir, mark)
        try:
            _, err = host.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            processes.end(host)
            _, err = host.communicate()
        err = err.decode("utf-8", "replace").strip()
        left = processes.find_marked(mark)
        print(f"a browser that {what}: status {host.returncode}, said {err!r}")
        if (host.returncode, err.splitlines()[-1:]) != (status, [said]):
            failures.append(f"a browser that {what}: status {host.returncode} and {err!r}, "
                            f"not {status} and {said!r}")
        if left:
            processes.end_marked(mark)
            failures.append(f"a browser that {what}: left running: {left}")


def knocked(workdir, failures):
    """What the host answered a page without its token, and elsewhere."""
    mark = f"xtermjs-host-test-{os.getpid()}-knocks"
    host = start_host("knocks", workdir, mark)
    log = os.path.join(workdir, "knocks.log")
    deadline = time.monotonic() + TIMEOUT
    found = None
    while found is None and time.monotonic() < deadline:
        try:
            with open(log) as f:
                found = json.loads(f.readline())
        except (OSError, ValueError):
            time.sleep(0.1)
    processes.end(host)
    processes.end_marked(mark)
    print(f"a page without the token: {found}")
    if not found or found["host"] != "127.0.0.1" or found["page"] != 404 or (
            found["socket"] != "refused") or any(
            not answer.endswith("ECONNREFUSED") for answer in found["elsewhere"]):
        failures.append(f"without the token, or elsewhere than 127.0.0.1, the host answered "
                        f"{found}")


def main():
    if shutil.which("node") is None or not all(
            consoles.npm_version(p) for p in consoles.XTERMJS_PACKAGES):
        print(f"skipped: not installed: Node.js, or the host's npm packages (npm ci in "
              f"{consoles.XTERMJS})")
        return SKIP
    failures = []
    with tempfile.TemporaryDirectory() as workdir:
        failing(workdir, failures)
        knocked(workdir, failures)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
