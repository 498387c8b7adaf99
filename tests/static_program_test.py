#!/usr/bin/env python3
"""Runs a static Linux program from its release archive as on a distribution
that has none of what a program could need: the archive must hold the
program, its manual page, licence and README, the program must be a hardened
static PIE, and it must run a whole session answered by "yes" in a root
directory (chroot) that holds nothing but the program and, for another
processor, the static emulator that stands in for that processor. Needs root,
for chroot.

    tests/static_program_test.py dist/tolvane-1.0.0-aarch64-linux.tar.gz qemu-aarch64-static
"""

import argparse
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

import session_check

CONTENTS = ["LICENSE", "README", "tolvane", "tolvane.1"]
TIMEOUT_SECONDS = 60


def hardening(path):
    """What the program lacks of the release's hardening, as its ELF headers
    show it: a static PIE (position-independent, with no interpreter),
    read-only relocations, immediate binding and a stack that cannot be run.
    hardening-check reads only a dynamically linked program."""
    def readelf(option):
        return subprocess.run(["readelf", "-W", option, path], capture_output=True, text=True,
                              check=True).stdout

    header, segments, dynamic = readelf("-h"), readelf("-l"), readelf("-d")
    stack = next((line.split() for line in segments.splitlines() if "GNU_STACK" in line), [])
    lacks = {
        "position independence": "DYN (Position-Independent Executable file)" not in header,
        "static linking": "INTERP" in segments,
        "read-only relocations": "GNU_RELRO" not in segments,
        "immediate binding": "BIND_NOW" not in dynamic,
        "a stack that cannot be run": stack[-2:-1] != ["RW"],
    }
    return [what for what, lacking in lacks.items() if lacking]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("archive", help="tolvane-VERSION-MACHINE-linux.tar.gz")
    parser.add_argument("emulator", nargs="?", help="a static emulator for the program's processor")
    args = parser.parse_args()
    top = os.path.basename(args.archive).removesuffix(".tar.gz")
    with tarfile.open(args.archive) as archive:
        names = sorted(archive.getnames())
        expected = sorted([top] + [f"{top}/{name}" for name in CONTENTS])
        if names != expected:
            print(f"FAIL the archive holds {names}, not {expected}")
            return 1
        program = archive.extractfile(f"{top}/tolvane").read()
    with tempfile.NamedTemporaryFile() as copy:
        copy.write(program)
        copy.flush()
        lacking = hardening(copy.name)
    if lacking:
        print(f"FAIL the program lacks {', '.join(lacking)}")
        return 1

    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, "tolvane"), "wb") as f:
            f.write(program)
        os.chmod(os.path.join(root, "tolvane"), 0o755)
        command = ["chroot", root, "/tolvane"]
        if args.emulator:
            shutil.copy(shutil.which(args.emulator), os.path.join(root, "emulator"))
            command = ["chroot", root, "/emulator", "/tolvane"]
        before = sorted(os.listdir(root))
        done = subprocess.run(command, input=b"yes\n", capture_output=True,
                              timeout=TIMEOUT_SECONDS, check=False)
        after = sorted(os.listdir(root))
    failure = session_check.check_yes_session(done.stdout)
    if done.returncode != 0 or done.stderr:
        failure = f"status {done.returncode}, error output {done.stderr!r}"
    elif after != before:
        failure = f"the root held {before} before the session and {after} after it"
    rows = done.stdout.count(b"\n") - 6
    print(f"{'FAIL' if failure else 'ok'}  {top} in a root holding only {before}: {rows} rows"
          + (f": {failure}" if failure else ""))
    return 1 if failure else 0


if __name__ == "__main__":
    sys.exit(main())
