#!/usr/bin/env python3
"""Runs the Windows program under Wine, as a person at a Windows console would.

Starts a fresh Wine prefix in a temporary directory, then checks each case
against the Linux program's output where the two should agree: Windows ends
each line with CR LF, the rest is the same bytes. Needs Debian's `wine` and
`wine64`; no X server is used. Exits 1 when a case fails.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

import session_check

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
        failure = session_check.check_yes_session(out.read(), b"\r\n")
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
