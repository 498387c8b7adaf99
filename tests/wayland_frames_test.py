#!/usr/bin/env python3
"""The console survey's Wayland frame counter against a client of the tests'
own (wayland_client.c) on a headless sway: the client commits a new buffer to
its window at known times, each beside a commit with no new buffer and one to
a subsurface, and prints when it made each frame's commit. The counter must
find every frame, at its time within a millisecond, and no other commit; the
longest freeze must be the longest gap the client left.
Skips (77) where the client was not built, sway is missing, or the tests run
as root with no user for sway (TOLVANE_WAYLAND_USER)."""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import frames  # noqa: E402
import processes  # noqa: E402
import survey_skip  # noqa: E402
import wayland  # noqa: E402
import wayland_frames  # noqa: E402

SKIP = 77
# Twenty frames at the pace of a 60 Hz output, a freeze, then ten at 30 Hz.
GAPS_MS = [16] * 19 + [300] + [33] * 10
CLIENT_TIMEOUT = 60
TOLERANCE_MS = 1.0


def run_client(client, workdir):
    """Runs the client on a private sway; returns its own frame times and
    the counter's reading of its log."""
    account = survey_skip.wayland_account()
    mark = f"wayland-frames-test-{os.getpid()}"
    env = processes.marked(dict(os.environ), mark)
    wayland.own(workdir, account)
    copy = shutil.copy2(client, workdir)  # where the sway user can reach it
    compositor = wayland.HeadlessSway(account)
    try:
        client_env = compositor.start(workdir, env)
        log_path = os.path.join(workdir, "client.log")
        with open(log_path, "wb") as log:
            done = subprocess.run([copy] + [str(gap) for gap in GAPS_MS],
                                  env=dict(client_env, WAYLAND_DEBUG="1"), stdout=subprocess.PIPE,
                                  stderr=log, timeout=CLIENT_TIMEOUT, check=False,
                                  **wayland.as_user(account))
        own_times = [float(line) for line in done.stdout.split()]
        return done.returncode, own_times, wayland_frames.requests(log_path)
    finally:
        compositor.stop()
        processes.end_marked(mark)


def check(own_times, sent):
    failures = []
    counted = wayland_frames.frame_times(sent)
    if len(own_times) != len(GAPS_MS) + 1 or len(counted) != len(own_times):
        return [f"the client made {len(own_times)} frames of {len(GAPS_MS) + 1}, the counter "
                f"found {len(counted)}"]
    late = [(own, found) for own, found in zip(own_times, counted)
            if abs(own - found) > TOLERANCE_MS]
    if late:
        failures.append(f"frames counted more than {TOLERANCE_MS} ms from the client's own "
                        f"times (client, counter): {late[:5]}")
    kinds = wayland_frames.commits(sent)
    # Each frame has a commit with no buffer beside it, and the window's first
    # commit, before it was shown, had none either.
    expected = {"window_with_buffer": 31, "window_without_buffer": 32, "other_surfaces": 31}
    if kinds != expected:
        failures.append(f"the commits by kind are {kinds}, not {expected}")
    reports = [(round(t), 0, 0) for t in counted]
    stamps = [stamp for stamp, _, _ in reports]
    freeze = frames.longest_gap(stamps, stamps[0], stamps[-1])
    longest = max(b - a for a, b in zip(own_times, own_times[1:]))
    if abs(freeze - longest) > TOLERANCE_MS + 0.5:  # the reports are whole milliseconds
        failures.append(f"the longest freeze is {freeze} ms, the client's longest gap "
                        f"{longest:.1f} ms")
    if len(frames.frame_starts(stamps)) != 31:
        failures.append(f"frames.py finds {len(frames.frame_starts(stamps))} frames in them")
    return failures


def main():
    if len(sys.argv) != 2 or not os.path.exists(sys.argv[1]):
        print("skipped: the Wayland test client was not built (libwayland-dev, "
              "wayland-protocols and pkg-config are needed to build it)")
        return SKIP
    skip = survey_skip.wayland_reason_to_skip(["sway", "swaymsg"])
    if skip:
        print(f"skipped: {skip}")
        return SKIP
    with tempfile.TemporaryDirectory() as workdir:
        status, own_times, sent = run_client(os.path.abspath(sys.argv[1]), workdir)
    failures = [f"the client ended with status {status}"] if status else check(own_times, sent)
    print(f"{len(own_times)} frames made, {len(wayland_frames.frame_times(sent))} counted")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
