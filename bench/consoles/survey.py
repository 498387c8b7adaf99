#!/usr/bin/python3
"""Runs Tolvane, unchanged, in each installed console, as a person would, and
compares the scores.

Each run starts a console with the program in it, types y and Return, waits
for the report and types n and Return. The rows are read from the program's
own write count, and checked against the report line wherever the console's
text can be read. Runs go in rounds, one run per console a round, in an order
rotated each round. Every run starts in a second whose first glyph is
printable ASCII, so that every console draws comparable content.

Writes runs.jsonl, results.md and chart.png to the output directory. With
--glyphs it also runs each console once per kind of byte of 127 and more and
keeps what the screen shows, with one picture of all the X terminals per
kind. Needs Debian's xvfb, xfonts-base, fonts-dejavu-core, xdotool,
imagemagick and python3-matplotlib, and the consoles; one that is not
installed is skipped.
"""

import argparse
import glob
import os
import subprocess
import sys
import tempfile
import time

import consoles
import program
import results
import run

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PRINTABLE_ASCII = range(63, 127)
# The kinds of byte whose look depends on the console: DEL, the C1 controls
# that start a string (DCS, SOS, PM, APC) or a control sequence (CSI), and the
# Latin-1 range.
GLYPH_KINDS = [("0x7F", [0x7F]), ("0x90", [0x90]), ("0x98", [0x98]), ("0x9B", [0x9B]),
               ("0x9E", [0x9E]), ("0x9F", [0x9F]), ("0xA0-0xBE", range(0xA0, 0xBF))]


def survey(chosen, args):
    runs_path = os.path.join(args.out, "runs.jsonl")
    if os.path.exists(runs_path):
        os.remove(runs_path)
    versions = {c.name: consoles.version(c) for c in chosen}
    for round_number in range(args.runs):
        shift = round_number % len(chosen)
        for console in chosen[shift:] + chosen[:shift]:
            print(f"round {round_number + 1} of {args.runs}: {console.name} ...", end=" ",
                  flush=True)
            with tempfile.TemporaryDirectory() as workdir:
                figures = run.measure(console, args.program, PRINTABLE_ASCII, workdir,
                                      args.locale)
            record = {"console": console.name, "version": versions[console.name],
                      "size": console.size, "round": round_number + 1, **figures}
            results.append_run(runs_path, record)
            print(f"{figures['rows']} rows, {figures['rows_per_second']} rows/s"
                  + (", report checked" if figures["checked"] else "")
                  + (", machine busy" if figures["busy"] else ""), flush=True)
    runs = results.read_runs(runs_path)
    description = (f"Measured on {results.machine()}, {time.strftime('%Y-%m-%d')}, "
                   f"runs per console: {args.runs}, in the locale {args.locale}, every run "
                   "started in a second whose first glyph is printable ASCII (63 to 126).")
    results.write_table(os.path.join(args.out, "results.md"), runs, description)
    results.write_chart(os.path.join(args.out, "chart.png"), runs,
                        f"Tolvane rows per run, runs per console: {args.runs}, {results.machine()}")
    print(f"wrote {runs_path}, results.md and chart.png")


def glyph_pass(chosen, args):
    """Runs every console at once in one start second per kind of byte, and
    keeps a screenshot, or the screen's text, of each after its run."""
    folder = os.path.join(args.out, "glyphs")
    os.makedirs(folder, exist_ok=True)
    readable = [c for c in chosen if c.kind != "pty"]  # a bare pty shows nothing to anyone
    for label, glyphs in GLYPH_KINDS:
        second = program.next_second_with_glyph(
            glyphs, time.time() + run.STARTUP_SECONDS * (len(readable) + 1))
        print(f"{label}: byte 0x{program.first_glyph(second):02X}, waiting for "
              f"{time.strftime('%H:%M:%S', time.localtime(second))}", flush=True)
        with tempfile.TemporaryDirectory() as workdir:
            opened = []
            try:
                for console in readable:
                    own = os.path.join(workdir, str(len(opened)))
                    os.mkdir(own)
                    opened.append(run.start_run(console, args.program, second, own, args.locale))
                for one in opened:
                    run.wait_for_start_question(one, args.program)
                    run.make_run(one)
                    time.sleep(1)  # let the console finish drawing
                    keep_screen(one, os.path.join(folder, f"{slug(one)}-{label}"))
                    print(f"  {one.session.console.name}: kept", flush=True)
            finally:
                for one in opened:
                    run.end_run(one)
        pictures = sorted(glob.glob(os.path.join(folder, f"*-{label}.png")))
        if pictures:
            subprocess.run(["montage", "-font", "DejaVu-Sans", "-label", "%t"] + pictures
                           + ["-tile", "4x", "-geometry", "480x300+4+4", "-colors", "32",
                              "PNG8:" + os.path.join(args.out, f"glyphs-{label}.png")],
                           check=True)


def slug(one):
    return one.session.console.name.split()[0]


def keep_screen(one, path):
    text = consoles.screen_text(one.session)
    if text is None:
        consoles.screenshot(one.session, path + ".png")
    else:
        with open(path + ".txt", "w") as f:
            f.write(text)


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0], epilog="consoles: " + ", ".join(
            c.name + (" (--heavy)" if c.heavy else "") for c in consoles.CONSOLES))
    parser.add_argument("--runs", type=int, default=5, help="runs per console (default 5)")
    parser.add_argument("--heavy", action="store_true",
                        help="also the heavier consoles: xfce4-terminal, gnome-terminal, "
                             "lxterminal, konsole")
    parser.add_argument("--only", nargs="+", metavar="NAME", help="only these consoles")
    parser.add_argument("--glyphs", action="store_true",
                        help="also keep what each console shows for bytes of 127 and more")
    parser.add_argument("--no-survey", action="store_true", help="skip the timed runs")
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "release", "tolvane"),
                        help="the program to run (default: build/release/tolvane)")
    parser.add_argument("--out", default=os.path.join(ROOT, "doc", "consoles"),
                        help="where the results go (default: doc/consoles)")
    parser.add_argument("--locale", default="C.UTF-8", help="the consoles' locale")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    if not os.access(args.program, os.X_OK):
        parser.error(f"no program at {args.program}: build it with "
                     "cmake --workflow --preset release")

    chosen = []
    for console in consoles.CONSOLES:
        if (console.heavy and not args.heavy) or (args.only and console.name.split()[0]
                                                   not in args.only):
            continue
        if consoles.is_installed(console):
            chosen.append(console)
        else:
            print(f"skipped: {console.name} (not installed: apt-get install {console.package})")
    if not chosen:
        parser.error("none of the chosen consoles is installed")
    os.makedirs(args.out, exist_ok=True)
    if not args.no_survey:
        survey(chosen, args)
    if args.glyphs:
        glyph_pass(chosen, args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
