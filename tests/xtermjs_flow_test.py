#!/usr/bin/env python3
"""Checks the flow control of the xterm.js consoles' host
(bench/consoles/xtermjs/host.js) against a producer faster than a slowed
page: a program writes 8,000,000 bytes as fast as the pseudo-terminal takes
them into xterm.js in Chromium, on an Xvfb of the test's own, while the page
acknowledges each chunk xterm.js has processed only 2 ms after. The host
must pause the pty, never let more than its high watermark and one chunk
wait for the page, and the bytes the page's xterm.js processed must be the
bytes the program wrote. The same without flow control shows how far the
host then runs ahead of the page.

Needs Xvfb, Node.js, Chromium and the host's npm packages (npm ci in
bench/consoles/xtermjs); skips (77) without them."""

import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import consoles  # noqa: E402
import processes  # noqa: E402
import xserver  # noqa: E402

SKIP = 77
HOST = os.path.join(consoles.XTERMJS, "host.js")
BYTES = 8_000_000
HIGH_WATERMARK = 100_000  # the host's
CHUNK = 65_536  # the most node-pty reads at once
SLOW_PAGE_MS = 2
TIMEOUT = 120
# It writes its bytes as fast as the pty takes them, then waits a moment, as
# the survey's program waits at its question: node-pty drops what the pty
# still holds when its program ends (under load, up to some 7,000 bytes).
PRODUCER = ("import os, sys, time\n"
            "left = int(sys.argv[1])\n"
            "while left:\n"
            "    left -= os.write(1, b'x' * min(left, 65536))\n"
            "time.sleep(2)\n")


def through_host(flow_control, env, workdir):
    """Runs the producer through the host and returns the host's counts."""
    report = os.path.join(workdir, f"report-{flow_control}.json")
    command = ["node", HOST, "--renderer", "dom", "--report", report, "--slow-page",
               str(SLOW_PAGE_MS), "--browser-log", os.path.join(workdir, "chromium.log")] + (
        [] if flow_control else ["--no-flow-control"]) + [
        "--", sys.executable, "-c", PRODUCER, str(BYTES)]
    host = processes.start(command, env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        _, said = host.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        processes.end(host)
        raise RuntimeError(f"the host did not end within {TIMEOUT} s") from None
    if host.returncode != 0:
        raise RuntimeError(f"the host ended with status {host.returncode}: "
                           + said.decode("utf-8", "replace").strip())
    with open(report) as f:
        return json.load(f)


def main():
    missing = consoles.XtermJs("xterm.js (DOM)", "dom").missing()
    if missing or not shutil.which("Xvfb"):
        print(f"skipped: {missing or 'Xvfb is not installed (apt-get install xvfb)'}")
        return SKIP
    mark = f"xtermjs-flow-test-{os.getpid()}"
    env = processes.marked(os.environ, mark)
    failures = []
    with tempfile.TemporaryDirectory() as workdir:
        x, display = xserver.start_x_server(env, os.path.join(workdir, "xvfb.log"))
        try:
            env = xserver.client_env(env, display)
            held, free = (through_host(flow, env, workdir) for flow in (True, False))
        except RuntimeError as error:
            failures.append(str(error))
            held = free = None
        finally:
            xserver.stop_x_server(x)
            processes.end_marked(mark)
    for name, counts in (("with flow control", held), ("without", free)):
        if counts:
            print(f"{name}: the program wrote {BYTES:,} bytes, the pty gave {counts['ptyBytes']:,},"
                  f" xterm.js processed {counts['pageBytes']:,}; paused {counts['pauses']} "
                  f"times, at most {counts['mostUnacked']:,} bytes waited for the page")
    if held:
        checks = {"the pty paused": held["pauses"] > 0,
                  "at most the high watermark and a chunk waited":
                      held["mostUnacked"] <= HIGH_WATERMARK + CHUNK,
                  "every byte the program wrote reached the page":
                      held["ptyBytes"] == BYTES and held["pageBytes"] == BYTES}
        failures += [f"with flow control, not {what}" for what, ok in checks.items() if not ok]
    if free and free["pauses"]:
        failures.append("without flow control the pty paused")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
