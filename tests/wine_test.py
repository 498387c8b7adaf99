#!/usr/bin/env python3
"""Runs the Windows program under Wine, as a person at a Windows console would.

Starts a fresh Wine prefix in a temporary directory, then checks each case
against the Linux program's output where the two should agree: Windows ends
each line with CR LF, the rest is the same bytes. Needs Debian's `wine` and
`wine64`; no X server is used. Exits 1 when a case fails.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

GREETING = (b"Welcome to Tolvane Version 1.0!\n"
            b"WARNING: Tolvane may not accurately benchmark multiprocessor computers!\n")
START = b"The benchmark runs for 5 seconds. Continue with benchmark? (Y/N): "
AGAIN = b"Would you like to go again? (Y/N): "
RANKS = [(11000, b"10: WOAHHHHHH! SUPERCOMPUTER!"), (6500, b"9: WOW! This must be an Athlon."),
         (5000, b"8: Pentium 4."), (3500, b"7: Pentium III."), (2000, b"6: Pentium 2."),
         (1000, b"5: Pentium."), (750, b"4: 486."), (500, b"3: 386."), (250, b"2: 286."),
         (100, b"1: 8088."), (float("-inf"), b"0: microcontroller.")]
CASE_TIMEOUT_SECONDS = 60


def crlf(text):
    return text.replace(b"\n", b"\r\n")


def run(command, stdin=b"", closed_stdin=False, stdout=subprocess.PIPE):
    """Runs a command; stdin is the bytes to type, or /dev/null when None."""
    if closed_stdin:
        # The shell closes descriptor 0 before the program starts.
        command = ["sh", "-c", 'exec "$@" <&-', "sh"] + command
    return subprocess.run(command, input=stdin, stdin=subprocess.DEVNULL if stdin is None else None,
                          stdout=stdout, stderr=subprocess.PIPE,
                          timeout=CASE_TIMEOUT_SECONDS)


def check_real_run(out):
    """Checks a run answered by `yes`: the whole output but for the rows is
    fixed, each row is 79 cells of one glyph or a blank and CR LF, and the
    score line gives the number of rows printed."""
    head = crlf(GREETING) + START
    if not out.startswith(head):
        return "the greeting and question differ"
    report = re.search(rb"You received ([^ ]+) Tolvanes!\r\n", out)
    if report is None:
        return "no report line"
    body = out[len(head):report.start()]
    if len(body) % 81 != 0:
        return f"the rows are {len(body)} bytes, not a multiple of 81"
    rows = len(body) // 81
    glyphs = set(body) - {ord(" "), ord("\r"), ord("\n")}
    if rows == 0 or rows % 25 != 0:
        return f"{rows} rows, not a positive multiple of 25"
    if len(glyphs) != 1 or not 63 <= min(glyphs) <= 190:
        return f"glyphs {sorted(glyphs)}, not one from 63 to 190"
    if any(body[i * 81 + 79:i * 81 + 81] != b"\r\n" for i in range(rows)):
        return "a row does not end in CR LF after 79 cells"
    score = f"{rows:g}".encode()
    rank = next(text for bound, text in RANKS if rows >= bound)
    tail = crlf(b"You received " + score + b" Tolvanes!\nYour average score is " + score +
                b"!\nYour average is of 1 scores!\nYour rank is " + rank + b"\n") + AGAIN * 3
    if out[report.start():] != tail:
        return f"the report and questions after {rows} rows differ"
    return None


def cases(exe, linux):
    """Yields (name, failure or None) for each case."""
    wine = ["wine", exe]
    expected = run([linux], b"n\n").stdout
    got = run(wine, b"n\n")
    yield "n", None if (got.stdout, got.returncode, got.stderr) == (crlf(expected), 0, b"") \
        else f"printed {got.stdout!r}, status {got.returncode}, error {got.stderr!r}"

    for name, closed in (("end of input: /dev/null", False), ("end of input: stdin closed", True)):
        expected = run([linux], None, closed).stdout
        got = run(wine, None, closed)
        yield name, None if (got.stdout, got.returncode) == (crlf(expected), 0) \
            else f"printed {got.stdout!r}, status {got.returncode}"

    with tempfile.TemporaryFile() as out:
        got = run(wine, b"yes\n", stdout=out)
        out.seek(0)
        failure = check_real_run(out.read())
    yield "yes: a real run, then the question three times", \
        failure or (f"status {got.returncode}" if got.returncode != 0 else None)

    with open("/dev/full", "wb") as full:
        got = run(wine, b"n\n", stdout=full)
    yield "output to /dev/full", None if (got.returncode, got.stderr) == (
        1, b"tolvane: write error\r\n") else f"status {got.returncode}, error {got.stderr!r}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("exe", help="the Windows program, tolvane.exe")
    parser.add_argument("linux", help="the Linux program, to compare with")
    args = parser.parse_args()

    passed = failures = 0
    with tempfile.TemporaryDirectory() as prefix:
        os.environ.update(WINEPREFIX=prefix, WINEDEBUG="-all")
        started = time.monotonic()
        subprocess.run(["wineboot", "-i"], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
        print(f"wine prefix ready in {time.monotonic() - started:.1f} s", flush=True)
        try:
            for name, failure in cases(os.path.abspath(args.exe), os.path.abspath(args.linux)):
                print(f"{'FAIL' if failure else 'ok'}  {name}  ({time.monotonic() - started:.1f} s)"
                      + (f": {failure}" if failure else ""), flush=True)
                failures += failure is not None
                passed += failure is None
        finally:
            subprocess.run(["wineserver", "-k"], check=False)
    print(f"{passed} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
