#!/usr/bin/env python3
"""Counts the instructions that the program executes per row, with callgrind.

Each program runs a whole session (y, one run, n) with its output on
/dev/null and the calendar clock replaced (fake_clock.cc, preloaded), so that
its run prints exactly as many rows as asked. Runs of two lengths are counted
and their difference divided by the rows between them, so that start-up, the
greeting and the report fall out: what is left is the cost of one row, the
same on every run of the same binary, whatever else the machine is doing.

Builds the presets count (the release build's flags), count-plain (without
the hardening flags) and count-libcxx (clang and libc++); counts each one's
program and, beside it, the cheapest idioms the fill's shape allows, built
with the same flags (idiom_floor.cc); and counts the shipped build/release
program too. With --check, fails unless the shipped program executes at most
TOLERANCE more per row than the unhardened one and than the idiom floor.
Needs valgrind.
"""

import argparse
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PRESETS = ["count", "count-plain", "count-libcxx"]
SHORT_SCREENS = 1000
LONG_SCREENS = 2000
SCREEN_ROWS = 25
CLOCK_READINGS_BEFORE_THE_SCREENS = 2  # the seed and the start of the window
TOLERANCE = 0.005


def instructions(command, screens, fake_clock):
    """All the instructions a whole session of `command` executes when its run
    prints `screens` screens."""
    env = dict(os.environ, LD_PRELOAD=fake_clock,
               FAKE_CLOCK_STILL_READINGS=str(screens + CLOCK_READINGS_BEFORE_THE_SCREENS))
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "callgrind.out")
        with open(os.devnull, "wb") as devnull:
            subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"]
                           + command, input=b"y\nn\n", stdout=devnull, stderr=subprocess.PIPE,
                           env=env, check=True)
        with open(out) as f:
            return next(int(line.split()[1]) for line in f if line.startswith("summary:"))


def per_row(command, fake_clock):
    rows = (LONG_SCREENS - SHORT_SCREENS) * SCREEN_ROWS
    return (instructions(command, LONG_SCREENS, fake_clock)
            - instructions(command, SHORT_SCREENS, fake_clock)) / rows


def build(preset):
    subprocess.run(["cmake", "--workflow", "--preset", preset], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(ROOT, "build", preset)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true",
                        help=f"fail unless the shipped program is within {TOLERANCE:.1%}% of "
                             "the unhardened build and of the idiom floor")
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "release", "tolvane"),
                        help="the shipped program (default: build/release/tolvane, which "
                             "the release preset builds)")
    args = parser.parse_args()

    figures = {}
    print("Instructions per row (callgrind)", flush=True)
    print()
    print("| build | program | std::cout.put floor | C stdio floor | program / put floor |")
    print("|---|---|---|---|---|")
    for preset in PRESETS:
        print(f"building and counting {preset} ...", file=sys.stderr, flush=True)
        folder = build(preset)
        fake_clock = os.path.join(folder, "libtolvane_fake_clock.so")
        floor = os.path.join(folder, "tolvane_idiom_floor")
        figures[preset] = {
            "program": per_row([os.path.join(folder, "tolvane")], fake_clock),
            "put": per_row([floor, "put"], fake_clock),
            "stdio": per_row([floor, "stdio"], fake_clock)}
        f = figures[preset]
        print(f"| {preset} | {f['program']:.1f} | {f['put']:.1f} | {f['stdio']:.1f} "
              f"| {f['program'] / f['put']:.4f} |", flush=True)
    if not os.access(args.program, os.X_OK):
        parser.error(f"no program at {args.program}: build it with "
                     "cmake --workflow --preset release")
    shipped = per_row([args.program], os.path.join(ROOT, "build", "count",
                                                    "libtolvane_fake_clock.so"))
    print()
    print(f"Shipped program ({os.path.relpath(args.program, ROOT)}): {shipped:.1f} per row")
    if not args.check:
        return 0
    failures = []
    for against, limit in (("the unhardened build", figures["count-plain"]["program"]),
                           ("the std::cout.put floor", figures["count"]["put"])):
        ratio = shipped / limit
        verdict = "ok" if ratio <= 1 + TOLERANCE else "FAIL"
        print(f"{verdict}: shipped {shipped:.1f} against {against} {limit:.1f}: {ratio:.4f} "
              f"(at most {1 + TOLERANCE})")
        if verdict == "FAIL":
            failures.append(against)
    return 1 if failures else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        print("\ninterrupted", file=sys.stderr)
        sys.exit(130)
